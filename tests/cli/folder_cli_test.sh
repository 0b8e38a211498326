#!/usr/bin/env bash
# The folder a run locks is the folder it writes: a run stopped (at a tile
# count, by HALVEX_STOP_AFTER_TILES), its folder swapped for a link to
# another, and continued writes nothing and removes nothing in the other. Hostile folder contents cost verify, merge and
# --against no more memory than a tile (checked under an address-space
# limit where the build can start under one).
# Usage: folder_cli_test.sh HALVEX_TILES HALVEX_SIEVE HALVEX_TILES_STOPPING
# (HALVEX_TILES_STOPPING: halvex-tiles that honours HALVEX_STOP_AFTER_TILES)
set -u
tiles=$(realpath "$1")
sieve=$(realpath "$2")
stopping=$(realpath "$3")
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/stopped.sh"


# A sieve of a few hundred tiles; the run stops itself once it has written
# six (HALVEX_STOP_AFTER_TILES), its folder is swapped for a link to another,
# and it goes on.
"$sieve" design --quiet --wavelength 0.6328 --focal 30000 --zones 300 --pixel 0.5 --tile 300 --margin 8 \
  --block-x 1 --block-y 1 "$work/c.txt" "$work/s.txt" >/dev/null
check design 0 $?
mkdir -p "$work/other" "$work/p"
echo "not a tile of this run" >"$work/other/999999.bmp"
echo "an earlier tile" >"$work/p/999998.bmp"
HALVEX_STOP_AFTER_TILES=6 "$stopping" --quiet --jobs 1 "$work/c.txt" "$work/s.txt" "$work/p.bmp" &
pid=$!
stopped "$pid" && echo "ok: stopped after its sixth tile" || { echo "FAIL: the run did not stop"; failures=$((failures + 1)); }
mv "$work/p" "$work/p.held"
ln -s "$work/other" "$work/p"
kill -CONT "$pid"
wait "$pid"
check swapped-run-completes 0 $?
pid=
[ "$(ls -A "$work/other")" = "999999.bmp" ] && echo "ok: nothing written or removed in the other folder" || {
  echo "FAIL: the other folder holds: $(ls -A "$work/other" | head)"; failures=$((failures + 1)); }
[ ! -e "$work/p.held/999998.bmp" ] && [ -s "$work/p.held/halvex-run.json" ] &&
  echo "ok: the run finished in the folder it held" || { echo "FAIL: held folder"; failures=$((failures + 1)); }
rm "$work/p"
mv "$work/p.held" "$work/p"
"$tiles" verify "$work/p" >"$work/o" 2>&1
check verify-held-folder 0 $?

# Hostile contents, each refused at once; under an address-space limit of
# 80 MB the memory a read would take fails loudly (an abort, status 134).
if (ulimit -v 80000; "$tiles" --version) >/dev/null 2>&1; then limit=(ulimit -v 80000); else limit=(true); fi
t=$(ls "$work/p" | grep '^[0-9]*\.bmp$' | sort -n | head -1)
rm -f "$work/p/$t" && truncate -s 6G "$work/p/$t"
("${limit[@]}"; exec "$tiles" verify "$work/p") >"$work/o" 2>&1
check sparse-tile-verify 1 $?
contains sparse-tile-said "$work/o" "tile ${t%.bmp}: larger than"
rm -f "$work/p/$t" && mkfifo "$work/p/$t"
("${limit[@]}"; exec "$tiles" verify "$work/p") >"$work/o" 2>&1
check fifo-tile-verify 1 $?
contains fifo-tile-said "$work/o" "tile ${t%.bmp}: cannot be read (not a regular file"
cp "$work/p/halvex-run.json" "$work/manifest"
rm -f "$work/p/halvex-run.json" && ln -s /dev/zero "$work/p/halvex-run.json"
("${limit[@]}"; exec "$tiles" verify "$work/p") >"$work/o" 2>&1
check zero-manifest-verify 1 $?
contains zero-manifest-said "$work/o" "is not a regular file"
mkfifo "$work/list"
("${limit[@]}"; exec "$tiles" verify --against "$work/list" "$work/s.txt" "$work/p") >"$work/o" 2>&1
check fifo-against 1 $?
contains fifo-against-said "$work/o" "not a regular file"
rm -f "$work/p/halvex-run.json" && cp "$work/manifest" "$work/p/halvex-shard-1-of-2147483647.json"
("${limit[@]}"; exec "$tiles" merge "$work/p") >"$work/o" 2>&1
check absurd-count-merge 1 $?
[ "$(wc -l <"$work/o")" -lt 30 ] && echo "ok: an absurd count said in a few lines" || {
  echo "FAIL: $(wc -l <"$work/o") lines"; failures=$((failures + 1)); }

finish
