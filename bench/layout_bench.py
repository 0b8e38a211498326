#!/usr/bin/python3
"""Each layout reader on the same sieve of about 10^6 pinholes, side by side
with the text list: discs per second and the peak memory of a pass over the
layout (halvex-tiles --plan, which reads every disc once to weigh the
blocks; a cell layout is walked twice, once for its cells and once for its
discs).

usage: bench/layout_bench.py [--pinholes 1e6] [--runs 3] [--bin build/bin] [--work DIR]

The sieve is the designer's, written by it as text, CSV, GDSII (64-vertex
polygons), OASIS and DXF (CIRCLEs); the Excellon file is the text list's
discs with one tool a diameter. Rounds run every format once, one after the
other, and the medians are printed. Not a test: the figures are the
machine's and its load's.
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(argv):
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), child.stderr.read().decode()))
    return wall, usage.ru_maxrss / 1024


def excellon_of(text_path, out_path):
    tools, holes = {}, []
    with open(text_path) as f:
        for line in f:
            x, y, r = line.split()
            tools.setdefault(r, len(tools) + 1)
            holes.append((tools[r], x, y))
    with open(out_path, "w") as f:
        f.write("M48\nMETRIC,LZ\n")
        for r, t in tools.items():
            f.write("T%dC%.6f\n" % (t, 2 * float(r) / 1000))
        f.write("%\nG90\nG05\n")
        current = None
        for t, x, y in holes:
            if t != current:
                f.write("T%d\n" % t)
                current = t
            f.write("X%.6fY%.6f\n" % (float(x) / 1000, float(y) / 1000))
        f.write("M30\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pinholes", type=float, default=1e6)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--work", default="")
    a = ap.parse_args()
    tiles, sieve = os.path.join(a.bin, "halvex-tiles"), os.path.join(a.bin, "halvex-sieve")
    work = a.work or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    diameter = 6550.0 * math.sqrt(a.pinholes / 1e6)
    optics = ["--wavelength", "0.5", "--focal", "%.3f" % (diameter * 1.53 / 0.5), "--diameter", "%.3f" % diameter,
              "--pixel", "0.5", "--quiet"]
    files = []
    for fmt, ext in (("text", "txt"), ("csv", "csv"), ("gds", "gds"), ("oasis", "oas"), ("dxf", "dxf")):
        path = os.path.join(work, "sieve." + ext)
        subprocess.run([sieve, "design", *optics, "--format", fmt, path, os.path.join(work, "sieve.set")],
                       check=True, stdout=subprocess.DEVNULL)
        files.append((fmt, path))
    drill = os.path.join(work, "sieve.drl")
    excellon_of(files[0][1], drill)
    files.append(("excellon", drill))
    with open(files[0][1]) as f:
        discs = sum(1 for _ in f)
    settings = os.path.join(work, "sieve.set")
    print("%d discs; %d rounds; medians" % (discs, a.runs))
    times = {fmt: [] for fmt, _ in files}
    peaks = {fmt: 0.0 for fmt, _ in files}
    for _ in range(a.runs):
        for fmt, path in files:
            wall, peak = measure([tiles, "--plan", path, settings, os.path.join(work, "out.bmp")])
            times[fmt].append(wall)
            peaks[fmt] = max(peaks[fmt], peak)
    base = statistics.median(times["text"])
    print("%-9s %10s %9s %12s %9s %9s" % ("format", "bytes", "s", "discs/s", "vs text", "peak MB"))
    for fmt, path in files:
        t = statistics.median(times[fmt])
        print("%-9s %10d %9.3f %12.0f %8.2fx %9.1f" % (fmt, os.path.getsize(path), t, discs / t, t / base,
                                                      peaks[fmt]))
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
