# Run by KLayout (klayout -b -r this -rd out=FOLDER -rd seed=N): writes a
# seeded random layout of discs as GDSII, OASIS and DXF, flat (each disc a
# polygon of vertices on its circle) and as a hierarchy (one cell of a disc
# and one of two discs, placed turned, mirrored, magnified and in arrays),
# and the same discs as a text list (discs.txt, flat; hier.txt, the
# hierarchy flattened) in micrometres. Every transform is exact on the
# 1 nm grid, so the lists hold exactly what the files mean.
import random

import pya

out = globals()["out"]
rng = random.Random(int(globals().get("seed", "1")))
DBU = 0.001  # um
VERTICES = 64


def um(nm):
    sign = "-" if nm < 0 else ""
    nm = abs(nm)
    return "%s%d.%03d" % (sign, nm // 1000, nm % 1000)


def circle(x_nm, y_nm, r_nm):
    box = pya.Box(x_nm - r_nm, y_nm - r_nm, x_nm + r_nm, y_nm + r_nm)
    return pya.Polygon.ellipse(box, VERTICES)


def write_all(layout, stem):
    for ext in ("gds", "oas", "dxf"):
        layout.write("%s/%s.%s" % (out, stem, ext))


# Flat: discs anywhere in the 400 x 400 um layout, radii 1 to 6 um.
flat = pya.Layout()
flat.dbu = DBU
top = flat.create_cell("TOP")
layer = flat.layer(1, 0)
other = flat.layer(2, 0)
lines = []
for _ in range(300):
    x = rng.randint(-190000, 190000)
    y = rng.randint(-190000, 190000)
    r = rng.randint(1000, 6000)
    top.shapes(layer).insert(circle(x, y, r))
    lines.append("%s %s %s\n" % (um(x), um(y), um(r)))
# A box on another layer: read only with --layer 1.
top.shapes(other).insert(pya.Box(0, 0, 5000, 5000))
write_all(flat, "flat")
with open(out + "/discs.txt", "w") as f:
    f.writelines(lines)

# The hierarchy: DOT, a disc of 2 um at its origin; PAIR, discs of 1.5 um at
# (+-10, 0) um; placed by exact transforms and in arrays.
hier = pya.Layout()
hier.dbu = DBU
top = hier.create_cell("TOP")
dot = hier.create_cell("DOT")
pair = hier.create_cell("PAIR")
layer = hier.layer(1, 0)
dot.shapes(layer).insert(circle(0, 0, 2000))
pair.shapes(layer).insert(circle(10000, 0, 1500))
pair.shapes(layer).insert(circle(-10000, 0, 1500))
lines = []


def place(cell, parts, mag, rot, mirror, dx, dy):
    trans = pya.ICplxTrans(mag, rot, mirror, dx, dy)
    top.insert(pya.CellInstArray(cell.cell_index(), trans))
    for (px, py, pr) in parts:
        # mirror about x, magnify, turn by a multiple of 90 degrees, move
        if mirror:
            py = -py
        px, py, pr = px * mag, py * mag, pr * mag
        for _ in range(int(rot) // 90):
            px, py = -py, px
        lines.append("%s %s %s\n" % (um(int(px + dx)), um(int(py + dy)), um(int(pr))))


dot_parts = [(0, 0, 2000)]
pair_parts = [(10000, 0, 1500), (-10000, 0, 1500)]
for _ in range(40):
    cell, parts = (dot, dot_parts) if rng.random() < 0.5 else (pair, pair_parts)
    mag = rng.choice([1, 2, 0.5, 1.5])
    rot = rng.choice([0, 90, 180, 270])
    mirror = rng.random() < 0.3
    place(cell, parts, mag, rot, mirror, rng.randint(-150000, 150000), rng.randint(-150000, 150000))
# An array of 6 x 4 DOTs, 25 um apart.
ox, oy = -120000, -170000
top.insert(pya.CellInstArray(dot.cell_index(), pya.Trans(ox, oy), pya.Vector(25000, 0), pya.Vector(0, 25000), 6, 4))
for j in range(4):
    for i in range(6):
        lines.append("%s %s %s\n" % (um(ox + 25000 * i), um(oy + 25000 * j), um(2000)))
write_all(hier, "hier")
with open(out + "/hier.txt", "w") as f:
    f.writelines(lines)
