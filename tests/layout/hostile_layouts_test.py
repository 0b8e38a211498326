# Hostile layouts through halvex-tiles: each refused with its message, the
# exit status 1, nothing written, and the memory it took bounded by the
# file, not by what the file claims: a hierarchy that places a cell 10^12
# times, cells that place each other, records cut short, and a DXF of a
# million nested blocks each placing the next twice.
# Usage: hostile_layouts_test.py HALVEX_TILES KLAYOUT_HUGE_SCRIPT [MEMORY_SCALE]
# (MEMORY_SCALE: what a sanitizer multiplies the memory by, 1 without one)
import os
import struct
import subprocess
import sys
import tempfile

tiles, huge_script = sys.argv[1], sys.argv[2]
scale = float(sys.argv[3]) if len(sys.argv) > 3 else 1
work = tempfile.mkdtemp()
settings = os.path.join(work, "settings.txt")
with open(settings, "w") as f:
    f.write("400 400 1 0.5 200 200\n200 8 2 2\n")
failures = 0


def refused(name, path, says, most_mib):
    """halvex-tiles refuses `path` saying `says`, within `most_mib` of memory."""
    global failures
    out = os.path.join(work, name + ".bmp")
    with open(os.path.join(work, "stderr"), "w+") as err:
        child = subprocess.Popen([tiles, "--quiet", path, settings, out], stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        said = err.read()
    peak = usage.ru_maxrss / 1024  # this child's alone
    problems = []
    if child.returncode != 1:
        problems.append("exit status %d" % child.returncode)
    if says not in said:
        problems.append("'%s' not in %r" % (says, said))
    if os.path.exists(out[:-4]):
        problems.append("it wrote %s" % out[:-4])
    most_mib *= scale
    if peak > most_mib:
        problems.append("took %.0f MiB, more than %d" % (peak, most_mib))
    if problems:
        failures += 1
        print("FAIL: %s: %s" % (name, "; ".join(problems)))
    else:
        print("ok: %s (%.0f MiB)" % (name, peak))


def gds_record(kind, data=b""):
    return struct.pack(">HH", 4 + len(data), kind) + data


def gds_real(value):
    # Excess-64, base 16: value = fraction * 16^(exponent - 64), fraction in [1/16, 1).
    exponent = 64
    while value >= 1:
        value /= 16
        exponent += 1
    while value < 1 / 16:
        value *= 16
        exponent -= 1
    return bytes([exponent]) + int(value * 2 ** 56).to_bytes(7, "big")


def gds_name(text):
    data = text.encode()
    return data + (b"\0" if len(data) % 2 else b"")


def gds_cycle():
    out = gds_record(0x0002, struct.pack(">h", 600)) + gds_record(0x0102, b"\0" * 24)
    out += gds_record(0x0206, gds_name("LIB")) + gds_record(0x0305, gds_real(1e-3) + gds_real(1e-9))
    for cell, other in (("A", "B"), ("B", "A")):
        out += gds_record(0x0502, b"\0" * 24) + gds_record(0x0606, gds_name(cell))
        out += gds_record(0x0A00) + gds_record(0x1206, gds_name(other)) + gds_record(0x1003, b"\0" * 8)
        out += gds_record(0x1100) + gds_record(0x0700)
    return out + gds_record(0x0400)


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


# A few hundred bytes that place a disc 10^12 times.
huge = os.path.join(work, "huge.oas")
subprocess.run(["klayout", "-b", "-r", huge_script, "-rd", "out=" + huge], check=True, timeout=300)
print("huge.oas is %d bytes" % os.path.getsize(huge))
refused("placed-10^12-times", huge, "flattens to 1000000000000 discs", 200)

refused("cells-in-a-cycle", write("cycle.gds", gds_cycle()), "place each other in a cycle", 200)
whole = gds_cycle()
refused("gds-cut-short", write("cut.gds", whole[: len(whole) // 2 + 1]), "cannot be read", 200)
with open(huge, "rb") as f:
    oasis = f.read()
refused("oasis-cut-short", write("cut.oas", oasis[:40]), "cannot be read", 200)
refused("dxf-cut-short", write("cut.dxf", b"0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n10\n1\n"), "(line", 200)
refused("excellon-hit-before-any-tool", write("bad.drl", b"M48\nMETRIC\n%\nX1.0Y1.0\nM30\n"), "(line 4)", 200)

# One repetition of 10^6 offsets, given once (a few MB), placed again by
# 200 records of 3 bytes that repeat it: kept once, not 200 times.
def varint(v):
    out = bytearray()
    while True:
        out.append((v & 0x7F) | (0x80 if v > 0x7F else 0))
        v >>= 7
        if not v:
            return bytes(out)


oas = bytearray(b"%SEMI-OASIS\r\n")
oas += b"\x01" + b"\x031.0" + b"\x00" + varint(1000) + b"\x00" + b"\x00" * 12  # START
oas += b"\x0e\x01E"  # CELL E, empty
oas += b"\x0e\x01T"  # CELL T
n = 1000000
oas += b"\x11\x88\x01E" + b"\x04" + varint(n - 2) + b"\x01" * (n - 1)  # PLACEMENT of E, type 4 repetition
oas += b"\x11\x08\x00" * 200  # PLACEMENT again, the last repetition again
oas += b"\x02" + varint(252) + b"\x00" * 252 + b"\x00"  # END, 256 bytes
refused("a-repetition-reused-200-times", write("reused.oas", bytes(oas)), "gives no disc", 200)

# A million nested blocks, each placing the next twice: 2^1000000 discs.
nested = os.path.join(work, "nested.dxf")
n = 1000000
with open(nested, "w") as f:
    f.write("0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n13\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n")
    for i in range(n):
        f.write("0\nBLOCK\n8\n0\n2\nB%d\n70\n0\n10\n0\n20\n0\n" % i)
        if i + 1 < n:
            for x in (1, -1):
                f.write("0\nINSERT\n8\n0\n2\nB%d\n10\n%d\n20\n0\n" % (i + 1, x))
        else:
            f.write("0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n")
        f.write("0\nENDBLK\n")
    f.write("0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\n0\n2\nB0\n10\n0\n20\n0\n0\nENDSEC\n0\nEOF\n")
print("nested.dxf is %d MiB" % (os.path.getsize(nested) >> 20))
refused("million-nested-blocks", nested, "more discs than can be counted", 2048)

subprocess.run(["rm", "-rf", work])
print("%d failed" % failures)
sys.exit(1 if failures else 0)
