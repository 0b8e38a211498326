"""The on-axis intensity of a folder of 1-bit BMP tiles, by a direct
Rayleigh-Sommerfeld sum over every white pixel, written apart from
halvex-sieve: the tiles decoded here from their bytes, each placed by the
window the manifest gives it, each pixel integrated by 4 x 4 Gauss-Legendre
points. Compares the sum with the curve of `halvex-sieve check --tiles
--json` at the same distances.

Usage: tiles_focus_model.py FOLDER CHECK_JSON WAVELENGTH_UM
Exit status 0 when every point of the curve lies within 1e-3 of the peak and
the peaks agree within 0.5 % (the sum of the check bins u at 1/32 of a turn,
which moves the absolute figure by some 0.3 %), 1 otherwise.
"""
import cmath
import json
import math
import os
import struct
import sys

folder, check_json, wavelength = sys.argv[1], sys.argv[2], float(sys.argv[3])
with open(os.path.join(folder, "halvex-run.json")) as f:
    manifest = json.load(f)
with open(check_json) as f:
    check = json.load(f)

settings = manifest["settings"]
margin = settings["margin"]
# The layout's (0, 0) in raster pixels: the offsets (floats in the settings)
# times the scale; a raster pixel X spans [X, X + 1).
scale = settings["scale"]
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
cx, cy = f32(settings["offset_x"]) * scale, f32(settings["offset_y"]) * scale
pixel_um = manifest["tile_format"]["layout_unit_um"] / scale


def bmp_rows(path):
    """The rows of a 1-bit BMP, bottom-up, as lists of 0/1."""
    data = open(path, "rb").read()
    assert data[:2] == b"BM", path
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    assert bits == 1 and height > 0, path
    # Palette entry 1 must be white for a set bit to be white.
    assert data[54 + 4:54 + 7] == b"\xff\xff\xff", path
    stride = (width + 31) // 32 * 4
    rows = []
    for j in range(height):
        row = data[offset + j * stride: offset + (j + 1) * stride]
        rows.append([(row[i >> 3] >> (7 - (i & 7))) & 1 for i in range(width)])
    return rows


# Gauss-Legendre nodes and weights on [0, 1].
g = [(-0.8611363115940526, 0.3478548451374538), (-0.3399810435848563, 0.6521451548625461),
     (0.3399810435848563, 0.6521451548625461), (0.8611363115940526, 0.3478548451374538)]
nodes = [((1 + x) / 2, w / 2) for x, w in g]

white = []  # the raster pixels (X, Y) that are white
for tile in manifest["tiles"]:
    if tile["status"] != "written":
        continue
    rows = bmp_rows(os.path.join(folder, "%d.bmp" % tile["number"]))
    x0, y0 = tile["window"]["x0"], tile["window"]["y0"]
    edge = len(rows)
    for j in range(margin, edge - margin):  # the tile's own square
        for i in range(margin, edge - margin):
            if rows[j][i]:
                white.append((x0 + i, y0 + j))

# Each pixel's Gauss points as (u, weight in um^2).
points = []
for X, Y in white:
    for ax, wx in nodes:
        for ay, wy in nodes:
            x, y = (X + ax - cx) * pixel_um, (Y + ay - cy) * pixel_um
            points.append((x * x + y * y, wx * wy * pixel_um * pixel_um))

k = 2 * math.pi / wavelength
model = []
for z in check["z_um"]:
    s = 0j
    for u, w in points:
        r = math.sqrt(z * z + u)
        s += w * z / (wavelength * r * r) * cmath.exp(1j * k * (r - z))
    model.append(abs(s) ** 2)

top = max(model)
tiles = check["tiles"]
ok = True
if tiles["white_pixels"] != len(white):
    print("FAIL: the check counts %d white pixels, the model %d" % (tiles["white_pixels"], len(white)))
    ok = False
worst = max(abs(a - b / top) for a, b in zip(check["intensity"], model))
print("model: %d white pixels, peak %.6g; check: peak %.6g; worst difference of the curves %.2e of the peak"
      % (len(white), top, tiles["peak_intensity"], worst))
if worst > 1e-3:
    print("FAIL: the curves differ by more than 1e-3 of the peak")
    ok = False
if abs(tiles["peak_intensity"] / top - 1) > 5e-3:
    print("FAIL: the peaks differ by more than 0.5 %")
    ok = False
sys.exit(0 if ok else 1)
