#!/usr/bin/env python3
"""The order in which a run, a merge and prepare make their files durable.

Each command runs with a preloaded library that records every sync, rename
and removal as it succeeds (tests/support/synclog.cpp). From that record:
a record (a manifest, a store, the stage job file) is renamed into place only
after its own data was synced, after every file it names was synced (the
tiles: the file system's sync of the folder after the last tile's rename),
and its folder is synced after the rename; before any tile is replaced the
folder's manifest says "running", durably.

Usage: durability_test.py SYNCLOG_LIBRARY HALVEX_TILES
"""
import os
import re
import subprocess
import sys
import tempfile

failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print(f"ok: {name}")
    else:
        failures += 1
        print(f"FAIL: {name} {detail}")


def run(library, log, args, env=None):
    if os.path.exists(log):
        os.remove(log)
    environment = dict(os.environ, LD_PRELOAD=library, HALVEX_SYNC_LOG=log, **(env or {}))
    done = subprocess.run(args, env=environment, capture_output=True, text=True)
    lines = open(log).read().splitlines() if os.path.exists(log) else []
    return done, [line.split(" ") for line in lines]


def sieve(work, discs=400):
    """A small sieve of discs spread over 4 x 3 tiles of 200 px."""
    with open(os.path.join(work, "l.txt"), "w") as f:
        for k in range(discs):
            f.write(f"{(k * 37) % 790 + 5} {(k * 53) % 590 + 5} {1 + k % 4}\n")
    with open(os.path.join(work, "s.txt"), "w") as f:
        f.write("800 600 1 1 0 0\n200 4 2 2\n")


def first(log, pred, start=0):
    for i in range(start, len(log)):
        if pred(log[i]):
            return i
    return -1


def last(log, pred):
    for i in range(len(log) - 1, -1, -1):
        if pred(log[i]):
            return i
    return -1


def renamed_to(path):
    return lambda e: e[0] == "rename" and e[2] == path


def synced(path, calls=("fsync", "fdatasync")):
    return lambda e: e[0] in calls and e[1] == path


def check_record(log, name, record, folder, after, tile_pattern=None):
    """The record's temporary synced, then renamed into place after `after`
    (the index of the folder's sync that covers the files it names), then
    its folder synced."""
    put = last(log, renamed_to(record))
    check(f"{name}: the record is renamed into place", put >= 0)
    if put < 0:
        return
    temporary = log[put][1]
    data = last(log[:put], synced(temporary, ("fdatasync",)))
    check(f"{name}: its data is synced before its rename", data >= 0)
    check(f"{name}: what it names is synced before it is renamed", 0 <= after < put, f"(sync at {after}, rename at {put})")
    check(f"{name}: its folder is synced after the rename", first(log, synced(folder), put + 1) > put)


def main():
    library, tiles = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    log = os.path.join(work, "sync.log")
    sieve(work)
    l, s = os.path.join(work, "l.txt"), os.path.join(work, "s.txt")
    out = os.path.join(work, "o")
    manifest = os.path.join(out, "halvex-run.json")
    tile = re.compile(re.escape(out) + r"/[1-9][0-9]*\.bmp$")

    # A whole run, twice (the second replaces the first's tiles), with the
    # reports that are synced before the manifest too.
    for attempt in ("first", "again"):
        csv, stage = os.path.join(work, "m.csv"), os.path.join(work, "stage.csv")
        done, events = run(library, log, [tiles, "-q", "-j", "2", l, s, out + ".bmp", "--manifest-csv", csv,
                                           "--stage", stage])
        check(f"run {attempt}: completed", done.returncode == 0, done.stderr)
        tile_renames = [i for i, e in enumerate(events) if e[0] == "rename" and tile.match(e[2])]
        check(f"run {attempt}: tiles renamed into place", len(tile_renames) > 1, str(len(tile_renames)))
        # Withdrawn first: the running manifest in place, durably, before any tile.
        running = first(events, renamed_to(manifest))
        check(f"run {attempt}: the running manifest before the first tile", 0 <= running < min(tile_renames or [0]))
        folder_synced = first(events, synced(out), running + 1)
        check(f"run {attempt}: ... and its folder synced before the first tile",
              0 <= folder_synced < min(tile_renames or [0]))
        # Every tile's data on the disk (the folder's file system synced) before the record.
        sync = first(events, lambda e: e[0] == "syncfs" and e[1] == out, max(tile_renames or [0]))
        check(f"run {attempt}: the file system synced after the last tile", sync > max(tile_renames or [0]))
        check_record(events, f"run {attempt}: manifest", manifest, out, sync)
        check_record(events, f"run {attempt}: table", csv, work, sync)
        check_record(events, f"run {attempt}: stage job file", os.path.join(out, "halvex-stage.json"), out, sync)
        put = last(events, renamed_to(manifest))
        for report in (csv, stage, os.path.join(out, "halvex-stage.json")):
            check(f"run {attempt}: {os.path.basename(report)} in place before the manifest",
                  0 <= last(events, renamed_to(report)) < put)

    # Shards, each durable before its own manifest, and their merge.
    shards = os.path.join(work, "sh")
    for k in (1, 2):
        done, events = run(library, log, [tiles, "-q", l, s, shards + ".bmp", "--shard", f"{k}/2"])
        check(f"shard {k}: completed", done.returncode == 0, done.stderr)
        renames = [i for i, e in enumerate(events) if e[0] == "rename" and re.match(re.escape(shards) + r"/[0-9]+\.bmp$", e[2])]
        sync = first(events, lambda e: e[0] == "syncfs" and e[1] == shards, max(renames or [0]))
        check_record(events, f"shard {k}: its manifest", os.path.join(shards, f"halvex-shard-{k}-of-2.json"), shards, sync)
    done, events = run(library, log, [tiles, "merge", "-q", shards])
    check("merge: completed", done.returncode == 0, done.stderr)
    sync = first(events, lambda e: e[0] == "syncfs" and e[1] == shards)
    check_record(events, "merge: the run manifest", os.path.join(shards, "halvex-run.json"), shards, sync)

    # A merge whose manifest cannot be put in place (the disk fails at its
    # rename) touches nothing: the stale tiles it had set aside are back,
    # the shard manifests stay, and run again it merges.
    folder = os.path.join(work, "m")
    subprocess.run([tiles, "-q", l, s, folder + ".bmp"], check=True)
    for k in (1, 2):
        subprocess.run([tiles, "-q", l, s, folder + ".bmp", "--shard", f"{k}/2"], check=True)
    stale = os.path.join(folder, "99.bmp")
    with open(stale, "wb") as f:
        f.write(b"an earlier run's tile")
    before = sorted(os.listdir(folder))
    done, events = run(library, log, [tiles, "merge", "-q", folder], {"HALVEX_SYNC_FAIL_RENAME": "/halvex-run.json"})
    check("merge that cannot commit: fails", done.returncode == 1, str(done.returncode) + done.stderr)
    check("merge that cannot commit: touches nothing", sorted(os.listdir(folder)) == before,
          str(sorted(set(before) ^ set(os.listdir(folder)))))
    check("merge that cannot commit: the stale tile as it was",
          os.path.exists(stale) and open(stale, "rb").read() == b"an earlier run's tile")
    done, events = run(library, log, [tiles, "merge", "-q", folder])
    check("merge again: merged", done.returncode == 0, done.stderr)
    check("merge again: the stale tile removed", not os.path.exists(stale))

    # A store: its data synced before its rename, its folder after.
    store = os.path.join(work, "l.store")
    done, events = run(library, log, [tiles, "prepare", "-q", l, s, store])
    check("prepare: completed", done.returncode == 0, done.stderr)
    check_record(events, "prepare: the store", store, work, 0)

    print(f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
