#!/usr/bin/python3
"""halvex-tiles against the peer renderers and the floor, side by side.

usage: bench/run_bench.py [--cases small,medium,large] [--runs 5]
                          [--peers numpy:tile,opencv:tile,cairo:block,pillow:tile]
                          [--shared DIR] [--out DIR] [--store]

Generates the photon sieves with the shared generator, then runs every
configuration once per round, rounds one after the other (so that the slow
and fast phases of a shared machine fall on all of them alike), and prints
medians, peak RSS and the ratios of the fastest peer and of the floor (writing
the same tiles, parsing the list and hashing the tiles for the manifest) to
halvex-tiles. With --store, halvex-tiles also runs from a disc store of each
sieve (made once by halvex-tiles prepare, its time told apart), in the same
rounds. Needs Debian's python3
with python3-numpy, python3-pil, python3-opencv and python3-cairo for the
peers; without the shared folder only halvex-tiles runs, on a sieve of its own.
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TILES = os.path.join(ROOT, "build", "bin", "halvex-tiles")
SIEVE = os.path.join(ROOT, "build", "bin", "halvex-sieve")

# Generator flags of the three cases (tiles of 1000 px, margin 8, blocks 4 x 3).
CASES = {
    "small": ["--zones", "138", "--focal", "100000", "--layout", "6000", "6000"],
    "medium": ["--zones", "490", "--focal", "80000", "--layout", "10000", "10000", "--ref", "2", "1"],
    "large": ["--zones", "977", "--focal", "160000", "--layout", "20000", "20000", "--ref", "2", "1"],
}
# Our own designer when the shared generator is not there: sieves of about
# the same zones, focal lengths and pixel sizes, on the same tile plan.
OWN = {"small": ["--zones", "138", "--focal", "100000", "--pixel", "1"],
       "medium": ["--zones", "490", "--focal", "80000", "--pixel", "0.5"],
       "large": ["--zones", "977", "--focal", "160000", "--pixel", "0.5"]}


def timed(cmd):
    """Wall seconds and peak RSS (MB) of one process."""
    rss_file = os.path.join(ARGS.out, ".rss")
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd, capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if r.returncode:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr[-1500:]))
    rss = int(open(rss_file).read().split()[-1]) / 1024.0
    return wall, rss, r.stdout


def inputs(case, shared):
    d = os.path.join(ARGS.out, "data")
    os.makedirs(d, exist_ok=True)
    c, s = os.path.join(d, case + ".txt"), os.path.join(d, case + ".set")
    if not (os.path.exists(c) and os.path.exists(s)):
        if shared:
            subprocess.run(["/usr/bin/python3", os.path.join(shared, "gen_sieve.py"), "--out", c, "--settings", s]
                           + CASES[case], check=True, stdout=subprocess.DEVNULL)
        else:
            subprocess.run([SIEVE, "design", "--quiet", "--wavelength", "0.6328", "--tile", "1000", "--margin", "8",
                            "--block-x", "4", "--block-y", "3"] + OWN[case] + [c, s],
                           check=True, stdout=subprocess.DEVNULL)
    return c, s


def floor(shared, circles, tiles, edge):
    """Writing the same number of tile files plus parsing the list (seconds)."""
    exe = os.path.join(ARGS.out, "lower_bound")
    if not os.path.exists(exe):
        subprocess.run(["g++", "-O2", "-std=c++17", "-o", exe, os.path.join(shared, "lower_bound.cpp")], check=True)
    out = os.path.join(ARGS.out, "work", "floor")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    w = json.loads(subprocess.run([exe, "write", out, str(tiles), str(edge)], capture_output=True, text=True,
                                  check=True).stdout.strip().splitlines()[-1])
    p = json.loads(subprocess.run([exe, "parse", circles], capture_output=True, text=True,
                                  check=True).stdout.strip().splitlines()[-1])
    shutil.rmtree(out, ignore_errors=True)
    return w["t_write"] + p["t_from_chars"]


def run_case(case, shared, peers):
    circles, settings = inputs(case, shared)
    discs = sum(1 for _ in open(circles))
    work = os.path.join(ARGS.out, "work", case)
    os.makedirs(work, exist_ok=True)
    configs = [("halvex", "jobs1"), ("halvex", "jobs2")] + [tuple(p.split(":")) for p in peers]
    store = os.path.join(work, case + ".store")
    prepared = None
    if ARGS.store:
        prepared, _, _ = timed([TILES, "prepare", "-q", circles, settings, store])
        configs[2:2] = [("halvex-store", "jobs1"), ("halvex-store", "jobs2")]
    times = {c: [] for c in configs}
    rss = {c: [] for c in configs}
    result = {}
    for rnd in range(ARGS.runs):
        for name, mode in configs:
            out = os.path.join(work, "%s_%s" % (name, mode))
            shutil.rmtree(out, ignore_errors=True)
            if name.startswith("halvex"):
                source = store if name == "halvex-store" else circles
                # As the peers and the floor write: without waiting for the disk
                # (what the syncs cost, bench/sync_bench.py measures).
                cmd = [TILES, "--quiet", "--json", "--no-sync", "--jobs", mode[-1], source, settings, out + ".bmp"]
            else:
                cmd = ["/usr/bin/python3", os.path.join(shared, "peer_%s.py" % name), circles, settings, out,
                       "--mode", mode]
            wall, peak, stdout = timed(cmd)
            times[(name, mode)].append(wall)
            rss[(name, mode)].append(peak)
            if name == "halvex":
                result = json.loads(stdout.strip().splitlines()[-1])
            print("  %s round %d %-14s %7.3f s %7.0f MB" % (case, rnd + 1, name + ":" + mode, wall, peak),
                  file=sys.stderr)
    # The same tile numbers as the exact peer (numpy), where it ran.
    def bmps(folder):
        return {n for n in os.listdir(folder) if n.endswith(".bmp")}
    ours = bmps(os.path.join(work, "halvex_jobs1"))
    same = None
    if os.path.isdir(os.path.join(work, "numpy_tile")):
        same = ours == bmps(os.path.join(work, "numpy_tile"))
    # The store's run writes the list's tiles, byte for byte.
    if ARGS.store:
        theirs = os.path.join(work, "halvex-store_jobs1")
        if bmps(theirs) != ours or any(open(os.path.join(work, "halvex_jobs1", n), "rb").read() !=
                                       open(os.path.join(theirs, n), "rb").read() for n in ours):
            raise RuntimeError("%s: the run from the store wrote other tiles than the run from the list" % case)
    # The floor does what a run must: write the tiles, parse the list, and
    # hash the tiles for the manifest (OpenSSL's SHA-256 through hashlib).
    hashing = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        for n in ours:
            with open(os.path.join(work, "halvex_jobs1", n), "rb") as f:
                hashlib.sha256(f.read()).digest()
        hashing = min(hashing, time.perf_counter() - t0)
    edge = 1000 + 2 * 8
    fl = floor(shared, circles, result["tiles_written"], edge) + hashing if shared else float("nan")
    shutil.rmtree(work, ignore_errors=True)
    return {"case": case, "discs": discs, "tiles": result["tiles_written"], "same_tiles_as_numpy": same,
            "prepare": prepared,
            "median": {"%s:%s" % c: statistics.median(v) for c, v in times.items()},
            "rss": {"%s:%s" % c: max(v) for c, v in rss.items()}, "floor": fl}


def table(rows):
    print("| case | discs | tiles | halvex --jobs 1 | halvex --jobs 2 | peak RSS j1 / j2 | fastest peer | "
          "peer / j1 | peer / j2 | floor | j1 / floor |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        m = r["median"]
        j1, j2 = m["halvex:jobs1"], m["halvex:jobs2"]
        peers = {k: v for k, v in m.items() if not k.startswith("halvex")}
        best = min(peers, key=peers.get) if peers else None
        print("| %s | %d | %d | %.3f s | %.3f s | %.0f / %.0f MB | %s | %s | %s | %s | %s |" % (
            r["case"], r["discs"], r["tiles"], j1, j2, r["rss"]["halvex:jobs1"], r["rss"]["halvex:jobs2"],
            ("%s %.3f s" % (best, peers[best])) if best else "-",
            ("%.1fx" % (peers[best] / j1)) if best else "-", ("%.1fx" % (peers[best] / j2)) if best else "-",
            "%.3f s" % r["floor"], "%.1fx" % (j1 / r["floor"]) if r["floor"] == r["floor"] else "-"))
    if any(r["prepare"] is not None for r in rows):
        print()
        print("| case | prepare (once) | from the store --jobs 1 | --jobs 2 | peer / store j1 | peer / store j2 |")
        print("|---|---|---|---|---|---|")
        for r in rows:
            m = r["median"]
            peers = {k: v for k, v in m.items() if not k.startswith("halvex")}
            best = min(peers, key=peers.get) if peers else None
            s1, s2 = m["halvex-store:jobs1"], m["halvex-store:jobs2"]
            print("| %s | %.3f s | %.3f s | %.3f s | %s | %s |" % (
                r["case"], r["prepare"], s1, s2, ("%.1fx" % (peers[best] / s1)) if best else "-",
                ("%.1fx" % (peers[best] / s2)) if best else "-"))
    print()
    print("Every configuration, medians (s): ")
    for r in rows:
        print("- %s: %s%s" % (r["case"], ", ".join("%s %.3f" % kv for kv in sorted(r["median"].items(),
                                                                             key=lambda kv: kv[1])),
                              "" if r["same_tiles_as_numpy"] is None else
                              "; tile numbers %s numpy's" % ("equal" if r["same_tiles_as_numpy"] else "differ from")))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--cases", default="small,medium,large")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--peers", default="numpy:tile,opencv:tile,cairo:block,pillow:tile")
    default_shared = os.path.join(os.path.dirname(ROOT), "shared", "bench")
    p.add_argument("--shared", default=default_shared if os.path.isdir(default_shared) else "")
    p.add_argument("--out", default=os.path.join(ROOT, "bench", "out"))
    p.add_argument("--store", action="store_true", help="also run halvex-tiles from a disc store of each sieve")
    ARGS = p.parse_args()
    os.makedirs(ARGS.out, exist_ok=True)
    peers = [x for x in ARGS.peers.split(",") if x] if ARGS.shared else []
    rows = [run_case(c, ARGS.shared, peers) for c in ARGS.cases.split(",")]
    table(rows)


if __name__ == "__main__":
    main()
