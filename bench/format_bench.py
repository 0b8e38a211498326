#!/usr/bin/python3
"""halvex-tiles in each tile format, side by side: time and bytes on disk.

usage: bench/format_bench.py [--cases large] [--runs 5] [--jobs 1,2] [--shared DIR] [--out DIR]

The sieves are run_bench.py's (the shared generator's, or our designer's
without it). Every round runs every format and thread count once, one after
the other, so that the slow and fast phases of a shared machine fall on all
alike; it prints the medians, the tiles' bytes on disk (the files' sizes and
the blocks they take), their ratio to BMP, and the cost a written tile of
each format adds to the BMP run's time. Not a test: the figures are the
machine's and its load's.
"""
import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402

FORMATS = [("bmp", ".bmp"), ("png", ".png"), ("tiff", ".tif")]


def disk(folder, ext):
    files = [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(ext)]
    size = sum(os.path.getsize(f) for f in files)
    blocks = sum(os.stat(f).st_blocks * 512 for f in files)
    return len(files), size, blocks


def main():
    default_shared = os.path.join(os.path.dirname(run_bench.ROOT), "shared", "bench")
    p = argparse.ArgumentParser()
    p.add_argument("--cases", default="large")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--jobs", default="1,2")
    p.add_argument("--shared", default=default_shared if os.path.isdir(default_shared) else "")
    p.add_argument("--out", default=os.path.join(run_bench.ROOT, "bench", "out"))
    args = p.parse_args()
    run_bench.ARGS = args
    os.makedirs(os.path.join(args.out, "work"), exist_ok=True)
    jobs = [int(j) for j in args.jobs.split(",")]
    for case in args.cases.split(","):
        circles, settings = run_bench.inputs(case, args.shared)
        times = {(f, j): [] for f, _ in FORMATS for j in jobs}
        sizes = {}
        for _ in range(args.runs):
            for f, ext in FORMATS:
                for j in jobs:
                    out = os.path.join(args.out, "work", "fmt-" + f)
                    shutil.rmtree(out, ignore_errors=True)
                    wall, rss, _ = run_bench.timed([run_bench.TILES, "--quiet", "--jobs", str(j), "--format", f,
                                                    circles, settings, out + ".bmp"])
                    times[(f, j)].append(wall)
                    sizes[f] = disk(out, ext)
                    shutil.rmtree(out, ignore_errors=True)
        tiles = sizes["bmp"][0]
        print("\n%s: %d tiles written, medians of %d rounds" % (case, tiles, args.runs))
        head = "| format | bytes | on disk | / bmp |" + "".join(" --jobs %d | per tile j%d |" % (j, j) for j in jobs)
        print(head)
        print("|" + "---|" * (head.count("|") - 1))
        for f, _ in FORMATS:
            n, size, blocks = sizes[f]
            assert n == tiles, (f, n, tiles)
            cells = ""
            for j in jobs:
                t = statistics.median(times[(f, j)])
                extra = (t - statistics.median(times[("bmp", j)])) / tiles * 1000
                cells += " %.3f s | %+.3f ms |" % (t, extra)
            print("| %s | %.1f MB | %.1f MB | %.3f |%s" % (f, size / 1e6, blocks / 1e6, size / sizes["bmp"][1], cells))


if __name__ == "__main__":
    main()
