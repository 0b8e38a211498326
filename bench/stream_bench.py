#!/usr/bin/env python3
"""Designs a photon sieve of about N pinholes and takes it through every step
to verified tiles, printing for each step its wall time, CPU time and peak
resident size: design, prepare (the disc store), the run from the store with
one and two threads, four shards from the store and their merge, verify, and
the focus check. Not a test: the figures depend on the machine and its load.

The sieve: 0.5 um light, pixels of 0.5 um, pinholes 1.5 zone widths across
with the smallest (at the edge) 4.6 px wide; its diameter grows with the
square root of N (about 6.5 mm for a million pinholes, 0.2 m for a billion).

  bench/stream_bench.py --pinholes 1e8 --work /big/disk/folder [--bin build/bin]

The targets it checks: every step's peak resident size at most --rss-target
MB (1000 by default; the run from the text list, in brackets, is there for
comparison only); each of four shards against the whole run's working memory
(its peak less the resident size of a run's fixed state, taken from --plan);
the work every shard repeats under a tenth of the whole run's CPU. Disk: the
list, the store and one folder of tiles at a time.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(argv, quiet=True, timing=None):
    """Runs argv under GNU time; returns (wall s, cpu s, peak rss MB), raising
    on failure. (A child's peak resident size counts the forking process's
    pages from before its exec, so it is forked from time, not from here.)"""
    out = subprocess.DEVNULL if quiet else None
    proc = subprocess.run(["/usr/bin/time", "-o", timing, "-f", "%e %U %S %M", *argv], stdout=out,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise SystemExit("step failed (%d): %s\n%s" % (proc.returncode, " ".join(argv),
                                                       proc.stderr.decode(errors="replace")))
    with open(timing) as f:
        wall, user, system, rss = f.read().split()[-4:]
    return float(wall), float(user) + float(system), int(rss) / 1024.0


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            total += os.path.getsize(os.path.join(root, name))
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pinholes", type=float, default=1e6, help="about how many pinholes (default 1e6)")
    ap.add_argument("--work", required=True, help="folder for the list, store and tiles (made; emptied first)")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"), help="folder of the programs")
    ap.add_argument("--max-memory", type=int, default=768, help="MiB given to prepare (default 768)")
    ap.add_argument("--rss-target", type=float, default=1000, help="MB every step may take at its peak")
    ap.add_argument("--skip-text-run", action="store_true", help="no run from the text list for comparison")
    ap.add_argument("--keep", action="store_true", help="keep the work folder's files")
    ap.add_argument("--json", help="also write the figures here")
    a = ap.parse_args()

    tiles = os.path.join(a.bin, "halvex-tiles")
    sieve = os.path.join(a.bin, "halvex-sieve")
    work = os.path.abspath(a.work)
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    circles, settings, store = (os.path.join(work, n) for n in ("sieve.txt", "sieve.set", "sieve.store"))
    out = lambda name: os.path.join(work, name + ".bmp")

    diameter = 6550.0 * math.sqrt(a.pinholes / 1e6)
    focal = diameter * 1.53 / 0.5
    optics = ["--wavelength", "0.5", "--focal", "%.3f" % focal]
    steps = []

    def step(name, argv, quiet=True):
        wall, cpu, rss = measure(argv, quiet, os.path.join(work, "time.txt"))
        steps.append({"step": name, "wall_s": wall, "cpu_s": cpu, "rss_mb": rss})
        print("%-22s %9.2f s wall %9.2f s CPU %9.1f MB" % (name, wall, cpu, rss), flush=True)

    step("design", [sieve, "design", *optics, "--diameter", "%.3f" % diameter, "--pixel", "0.5", circles, settings])
    with open(circles, "rb") as f:
        pinholes = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 24), b""))
    print("%d pinholes, %.1f mm across, list %.1f MB" % (pinholes, diameter / 1000, os.path.getsize(circles) / 1e6))
    step("prepare", [tiles, "prepare", "-q", "--max-memory", str(a.max_memory), circles, settings, store])
    step("plan (store)", [tiles, "--plan=4", store, settings, out("plan")])
    if not a.skip_text_run:
        # For comparison, not a target: the list held in memory (or, past
        # the default bound, sorted into a temporary store by the run).
        step("(run text --jobs 2)", [tiles, "-q", "--jobs", "2", circles, settings, out("text")])
        shutil.rmtree(os.path.join(work, "text"))
    step("run --jobs 1", [tiles, "-q", "--jobs", "1", store, settings, out("one")])
    shutil.rmtree(os.path.join(work, "one"))
    step("run --jobs 2", [tiles, "-q", "--jobs", "2", store, settings, out("whole")])
    step("verify", [tiles, "verify", "-q", os.path.join(work, "whole")])
    tile_bytes = folder_bytes(os.path.join(work, "whole"))
    # One folder of tiles on disk at a time.
    shutil.rmtree(os.path.join(work, "whole"))
    for k in range(1, 5):
        step("shard %d/4" % k, [tiles, "-q", "--jobs", "1", "--shard", "%d/4" % k, store, settings, out("shards")])
    step("merge", [tiles, "merge", "-q", os.path.join(work, "shards")])
    step("check", [sieve, "check", *optics, circles])

    figures = {s["step"]: s for s in steps}
    base = figures["plan (store)"]["rss_mb"]
    whole = figures["run --jobs 1"]
    shards = [figures["shard %d/4" % k] for k in range(1, 5)]
    fixed = sum(s["cpu_s"] for s in shards) - whole["cpu_s"]
    print()
    print("disk: list %.1f MB, store %.1f MB, tiles %.1f MB" % (
        os.path.getsize(circles) / 1e6, os.path.getsize(store) / 1e6, tile_bytes / 1e6))
    for s in steps:
        print("%-22s %8.3f us CPU a pinhole" % (s["step"], s["cpu_s"] / pinholes * 1e6))
    worst = max((s for s in steps if not s["step"].startswith("(")), key=lambda s: s["rss_mb"])
    print("peak RSS of every step at most %.0f MB: %s (largest: %s, %.1f MB)" % (
        a.rss_target, "yes" if worst["rss_mb"] <= a.rss_target else "NO", worst["step"], worst["rss_mb"]))
    working = max(whole["rss_mb"] - base, 1e-9)
    print("shards' working memory (peak less %.1f MB of fixed state) against the whole run's %.1f MB: %s" % (
        base, working, ", ".join("%.2f" % ((s["rss_mb"] - base) / working) for s in shards)))
    print("work the shards repeat: %.2f s CPU, %.3f of the whole run's %.2f s (target under 0.1)" % (
        fixed, fixed / max(whole["cpu_s"], 1e-9), whole["cpu_s"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"pinholes": pinholes, "diameter_um": diameter, "steps": steps, "list_bytes":
                       os.path.getsize(circles), "store_bytes": os.path.getsize(store), "tile_bytes": tile_bytes},
                      f, indent=1)
    if not a.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
