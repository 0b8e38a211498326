#!/usr/bin/env bash
# Runs killed, interrupted, starved of disk and sharing a folder, each case
# judged by what the folder holds afterwards, not only by the exit status.
# Usage: fault_suite.sh HALVEX_TILES HALVEX_SIEVE HALVEX_TILES_STOPPING
# (HALVEX_TILES_STOPPING: halvex-tiles that honours HALVEX_STOP_AFTER_TILES)
set -u
tiles=$1
sieve=$2
stopping=$(realpath "$3")
work=$(mktemp -d)
cleanup() {
  if [ -n "${mounted:-}" ]; then umount "$work/small" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../support/stopped.sh"
failures=0
ok() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect_status() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: exit status $3, expected $2"; fi
}

# Two layouts on the same plan: a sieve (A) and another sieve (B) whose
# tiles differ; B takes long enough (tiles of 500 px, blocks of 1 x 1) to be
# caught in the middle. Both are centred in a 5000 um square at 1 px a um.
design() {  # CIRCLES ZONES FOCAL
  "$sieve" design --quiet --wavelength 0.6328 --zones "$2" --focal "$3" --density 0.25 "$1" "$work/design.set" \
    >/dev/null || fail "design of $1"
}
design "$work/a.txt" 120 60000
design "$work/b.txt" 160 50000
printf '5000 5000 1 1 2500 2500\n500 4 1 1\n' >"$work/s.txt"
"$tiles" --quiet "$work/b.txt" "$work/s.txt" "$work/bref.bmp" || fail "reference run of B"
"$tiles" --quiet "$work/a.txt" "$work/s.txt" "$work/aref.bmp" || fail "reference run of A"

# Every file under a tile's name is a complete tile of A or of B.
tiles_sound() {  # FOLDER -> prints the names that are not
  local f name
  for f in "$1"/*.bmp; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    cmp -s "$f" "$work/bref/$name" || cmp -s "$f" "$work/aref/$name" || echo "$name"
  done
}
same_tiles() {  # FOLDER REFERENCE
  diff <(cd "$1" && ls *.bmp 2>/dev/null | sort) <(cd "$2" && ls *.bmp | sort) >/dev/null || return 1
  local f
  for f in "$2"/*.bmp; do cmp -s "$f" "$1/$(basename "$f")" || return 1; done
}


# SIGKILL at seeded points (after a seeded number of B's tiles), one job and
# two: the folder holds complete tiles only; the next complete run clears
# what the killed one left and gives exactly B's tiles.
RANDOM=7
total=$(ls "$work/bref" | grep -c '\.bmp$')
for jobs in 1 2; do
  for trial in 1 2 3 4; do
    folder="$work/kill$jobs-$trial"
    "$tiles" --quiet "$work/a.txt" "$work/s.txt" "$folder.bmp" || fail "run A before kill $jobs/$trial"
    at=$((1 + RANDOM % 60))
    HALVEX_STOP_AFTER_TILES=$at "$stopping" --quiet --jobs "$jobs" "$work/b.txt" "$work/s.txt" "$folder.bmp" &
    pid=$!
    stopped "$pid" || fail "kill $jobs/$trial: the run did not stop after $at tiles"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    bad=$(tiles_sound "$folder")
    [ -z "$bad" ] || fail "kill $jobs/$trial: not a complete tile of A or B: $bad"
    "$tiles" --quiet --jobs "$jobs" "$work/b.txt" "$work/s.txt" "$folder.bmp" || fail "run after kill $jobs/$trial"
    [ -z "$(ls -A "$folder" | grep '\.part')" ] || fail "kill $jobs/$trial: temporaries left after the next run"
    same_tiles "$folder" "$work/bref" || fail "kill $jobs/$trial: the next run does not give B's tiles"
  done
done
ok "SIGKILL at 8 points of $total tiles"

# SIGINT and SIGTERM in the middle of a run: status 130, complete tiles, the
# manifest says aborted.
for sig in INT TERM; do
  folder="$work/sig$sig"
  HALVEX_STOP_AFTER_TILES=3 "$stopping" --quiet --jobs 1 "$work/b.txt" "$work/s.txt" "$folder.bmp" &
  pid=$!
  stopped "$pid" || fail "SIG$sig: the run did not stop"
  kill -"$sig" "$pid"
  kill -CONT "$pid"
  wait "$pid"
  expect_status "SIG$sig" 130 $?
  grep -q '"result": "aborted"' "$folder/halvex-run.json" && ok "SIG$sig manifest" || fail "SIG$sig: manifest not aborted"
  bad=$(tiles_sound "$folder")
  [ -z "$bad" ] || fail "SIG$sig: incomplete tiles: $bad"
done

# A full disk: a small tmpfs when this is root and may mount, else a file
# size limit. The run stops and says so, leaves no partial tile under a
# final name, and the earlier set is not lost.
mkdir -p "$work/small"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=2m tmpfs "$work/small" 2>/dev/null; then
  mounted=1
  limit=()
  echo "(full disk: a 2 MiB tmpfs)"
else
  limit=(ulimit -f 256)  # 128 KiB: the tiles of 508 px fit, nothing larger
  echo "(full disk: a file size limit)"
fi
design "$work/c.txt" 40 20000
printf '1000 1000 1 1 500 500\n100 4 1 1\n' >"$work/c.set"
"$tiles" --quiet "$work/c.txt" "$work/c.set" "$work/small/p.bmp" || fail "small run before the full disk"
cp -r "$work/small/p" "$work/before"
if [ -n "${mounted:-}" ]; then
  head -c 1900000 /dev/zero >"$work/small/filler"
  "$tiles" --quiet "$work/b.txt" "$work/s.txt" "$work/small/p.bmp" >"$work/o" 2>&1
else
  ( ulimit -f 8; exec "$tiles" --quiet "$work/b.txt" "$work/s.txt" "$work/small/p.bmp" ) >"$work/o" 2>&1
fi
expect_status "full disk" 1 $?
grep -q "disk full" "$work/o" && ok "full disk is said" || { fail "full disk not said"; cat "$work/o"; }
[ -z "$(ls -A "$work/small/p" | grep '\.part')" ] && ok "no temporary on a full disk" || fail "temporaries on a full disk"
# Each earlier tile is there: as it was, or replaced by a complete new one.
lost=""
for f in "$work/before"/*.bmp; do
  name=$(basename "$f")
  cmp -s "$f" "$work/small/p/$name" || cmp -s "$work/bref/$name" "$work/small/p/$name" || lost="$lost $name"
done
[ -z "$lost" ] && ok "the earlier set is not lost on a full disk" || fail "earlier tiles lost on a full disk:$lost"

# Hostile folder contents: a link named like a tile is replaced by the tile,
# its target untouched; a folder named like a tile makes that tile fail and
# stays; a read-only tile is replaced; files of other names stay.
folder="$work/hostile"
set -- $(cd "$work/bref" && ls *.bmp | sort -n | head -3 | sed 's/\.bmp//')
link=$1 dir=$2 readonly=$3
mkdir -p "$folder/7.bmp.d" "$folder/$dir.bmp"
echo "outside" >"$work/outside.txt"
ln -s "$work/outside.txt" "$folder/$link.bmp"
echo old >"$folder/$readonly.bmp"
chmod 444 "$folder/$readonly.bmp"
echo "notes" >"$folder/notes.txt"
"$tiles" --quiet "$work/b.txt" "$work/s.txt" "$folder.bmp" >"$work/o" 2>&1
status=$?
[ "$(cat "$work/outside.txt")" = outside ] && ok "link target untouched" || fail "link target changed"
[ ! -L "$folder/$link.bmp" ] && cmp -s "$folder/$link.bmp" "$work/bref/$link.bmp" && ok "link replaced by the tile" || fail "link not replaced"
[ -d "$folder/$dir.bmp" ] && ok "folder named like a tile stays" || fail "folder named like a tile gone"
expect_status "a tile that cannot be written" 1 "$status"
grep -q "$dir.bmp" "$work/o" && ok "the tile that failed is named" || fail "failed tile not named"
cmp -s "$folder/$readonly.bmp" "$work/bref/$readonly.bmp" && ok "read-only tile replaced" || fail "read-only tile"
[ "$(cat "$folder/notes.txt")" = notes ] && [ -d "$folder/7.bmp.d" ] && ok "other names untouched" || fail "other names touched"

# Two runs into one folder at once: the second is refused at once, and the
# first (stopped in the middle while the second tries) completes.
folder="$work/shared"
HALVEX_STOP_AFTER_TILES=2 "$stopping" --quiet --jobs 1 "$work/b.txt" "$work/s.txt" "$folder.bmp" &
first=$!
stopped "$first" || fail "the first run did not stop"
"$tiles" --quiet "$work/a.txt" "$work/s.txt" "$folder.bmp" >"$work/o" 2>&1
expect_status "second run refused" 1 $?
grep -q "another run is writing" "$work/o" && ok "the second run is told why" || fail "second run: $(cat "$work/o")"
kill -CONT "$first"
wait "$first"
expect_status "first run completes" 0 $?
same_tiles "$folder" "$work/bref" && ok "the folder holds the first run's tiles" || fail "two runs mixed"

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
