#!/usr/bin/python3
"""What making a run durable costs: halvex-tiles with its syncs and with
--no-sync, side by side on the bench sieves.

usage: bench/sync_bench.py [--cases small,medium,large] [--runs 5] [--shared DIR] [--out DIR]

Each round runs both, one after the other (so that the slow and fast phases
of a shared machine fall on both alike), on a fresh folder each time, and a
run that replaces the tiles of the one before (the usual second run). Prints
the median wall seconds and their ratio. The sieves are those of
bench/run_bench.py (the shared generator when --shared names it, else our
own designer).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the sieves and the binaries)


def wall(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cases", default="small,medium,large")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--shared", default=os.path.join(run_bench.ROOT, "..", "shared", "bench"))
    p.add_argument("--out", default=os.path.join(run_bench.ROOT, "build", "bench-sync"))
    args = p.parse_args()
    run_bench.ARGS = args
    shared = args.shared if os.path.exists(os.path.join(args.shared, "gen_sieve.py")) else None
    print("| sieve | discs | tiles written | synced, fresh (s) | --no-sync, fresh (s) | ratio | synced, again (s) "
          "| --no-sync, again (s) | ratio |")
    print("|---|---|---|---|---|---|---|---|---|")
    for case in args.cases.split(","):
        circles, settings = run_bench.inputs(case, shared)
        discs = sum(1 for _ in open(circles))
        work = os.path.join(args.out, "work", case)
        os.makedirs(work, exist_ok=True)
        times = {k: [] for k in ("sync-fresh", "nosync-fresh", "sync-again", "nosync-again")}
        for _ in range(args.runs):
            for mode in ("sync", "nosync"):
                out = os.path.join(work, mode)
                shutil.rmtree(out, ignore_errors=True)
                extra = ["--no-sync"] if mode == "nosync" else []
                cmd = [run_bench.TILES, "--quiet", "--jobs", "2"] + extra + [circles, settings, out + ".bmp"]
                times[mode + "-fresh"].append(wall(cmd))
                times[mode + "-again"].append(wall(cmd))
        tiles = sum(1 for n in os.listdir(os.path.join(work, "sync")) if n.endswith(".bmp"))
        m = {k: statistics.median(v) for k, v in times.items()}
        print("| %s | %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |" % (
            case, discs, tiles, m["sync-fresh"], m["nosync-fresh"], m["sync-fresh"] / m["nosync-fresh"],
            m["sync-again"], m["nosync-again"], m["sync-again"] / m["nosync-again"]))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
