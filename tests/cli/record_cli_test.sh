#!/usr/bin/env bash
# Outputs never replace inputs, nor what a run has recorded; every command
# outlives a file size limit with a message; prepare --json; what verify says
# when there was nothing it could check.
# Usage: record_cli_test.sh HALVEX_TILES HALVEX_SIEVE
set -u
tiles=$(realpath "$1")
sieve=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"
cd "$work" || exit 1

"$sieve" design --quiet --wavelength 0.6328 --focal 5000 --zones 40 --pixel 1 --tile 200 --margin 4 \
  --block-x 2 --block-y 2 l.txt s.txt >/dev/null
check design 0 $?
cp l.txt l.orig && cp s.txt s.orig
"$tiles" -q l.txt s.txt o.bmp; check run 0 $?
cp o/3.bmp 3.orig

same() {  # same NAME FILE ORIGINAL: the file is as it was
  if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAIL: $1: $2 changed"; failures=$((failures + 1)); fi
}

# An output that is an input, or a file the run records, is refused before
# anything is written, by every command.
for args in "--manifest-csv l.txt" "--stage l.txt" "--fidelity l.txt" "--overview s.txt" "--manifest-csv o/3.bmp" \
            "--overview o/halvex-run.json"; do
  # shellcheck disable=SC2086
  "$tiles" -q l.txt s.txt o.bmp $args 2>err; check "run refuses $args" 1 $?
  contains "run names what $args would replace" err "names"
done
same "the list kept" l.txt l.orig
same "the settings kept" s.txt s.orig
same "the tile kept" o/3.bmp 3.orig
"$tiles" verify -q o >/dev/null 2>&1; check "the folder still verifies" 0 $?

for store in l.txt s.txt; do
  "$tiles" prepare -q l.txt s.txt "$store" 2>err; check "prepare refuses the input $store as its store" 1 $?
done
same "prepare kept the list" l.txt l.orig
same "prepare kept the settings" s.txt s.orig
mkfifo pipe && mkdir folder
for store in pipe folder; do
  "$tiles" prepare -q l.txt s.txt "$store" 2>err; check "prepare refuses a $store as its store" 1 $?
  contains "prepare says the $store is no regular file" err "not a regular file"
done
[ -p pipe ] && [ -d folder ] && echo "ok: the pipe and the folder stay" || {
  echo "FAIL: a pipe or a folder was replaced"; failures=$((failures + 1)); }
# As root, a device node (the full device's numbers) is not replaced either.
if [ "$(id -u)" -eq 0 ] && mknod full c 1 7 2>/dev/null; then
  "$tiles" prepare -q l.txt s.txt full 2>err; check "prepare refuses a device as its store" 1 $?
  [ -c full ] && echo "ok: the device stays" || { echo "FAIL: the device was replaced"; failures=$((failures + 1)); }
fi

"$tiles" verify -q o --overview o/3.bmp 2>err; check "verify refuses an overview over a tile" 1 $?
same "verify kept the tile" o/3.bmp 3.orig
"$tiles" merge -q o --stage o/halvex-run.json 2>err; check "merge refuses a stage file over the manifest" 1 $?
contains "merge names it" err "names a file of the output folder"

"$sieve" design --quiet --wavelength 0.6328 --focal 5000 --zones 10 d.txt d.txt 2>err
check "design refuses one file for the list and the settings" 1 $?
[ ! -e d.txt ] && echo "ok: design wrote nothing" || { echo "FAIL: design wrote d.txt"; failures=$((failures + 1)); }
"$sieve" check --quiet --wavelength 0.6328 --focal 5000 l.txt --plot l.txt 2>err
check "check refuses a plot over its list" 1 $?
"$sieve" check --quiet --wavelength 0.6328 --focal 5000 l.txt --tiles o --plot o/3.bmp 2>err
check "check refuses a plot over a tile it reads" 1 $?
same "check kept the list" l.txt l.orig
same "check kept the tile" o/3.bmp 3.orig

# prepare --json: the store made, or why not.
"$tiles" prepare -q --json l.txt s.txt l.store >json; check "prepare --json" 0 $?
valid "prepare json" halvex-tiles-prepare json
contains "prepare json counts" json '"command":"prepare","outcome":"completed","store":"l.store","discs":'
"$tiles" prepare -q --json l.txt s.txt l.txt >json 2>/dev/null; check "prepare --json refused" 1 $?
valid "prepare refused json" halvex-tiles-prepare json
contains "prepare refused json code" json '"code":"output-overwrites"'
"$tiles" prepare --json --bogus l.txt s.txt x >json 2>/dev/null; check "prepare --json usage" 2 $?
valid "prepare usage json" halvex-tiles-prepare json

# Past a file size limit every command says so and exits 1: none is killed,
# none leaves a temporary file.
(
  ulimit -f 8
  "$tiles" prepare l.txt s.txt big.store 2>err; echo "$?" >status
)
check "prepare past the file size limit" 1 "$(cat status)"
contains "prepare says why" err "File too large"
ls -a | grep -q "part" && { echo "FAIL: prepare left a temporary file"; ls -a; failures=$((failures + 1)); } ||
  echo "ok: prepare left no temporary file"
(
  ulimit -f 8
  "$tiles" verify o --overview ov.png 2>err; echo "$?" >status
)
check "verify past the file size limit" 1 "$(cat status)"
contains "verify says why" err "File too large"
contains "verify says the tiles hold" err "the tiles hold, the overview was not written"

# When the manifest is what fails, verify says nothing was checked.
echo "{" >o/halvex-run.json
"$tiles" verify o 2>err; check "verify of a broken manifest" 1 $?
contains "verify says it did not check" err "not checked"
grep -q "problems found" err && { echo "FAIL: verify counts problems of a check it did not make"; failures=$((failures + 1)); } ||
  echo "ok: no count of problems"

# A memory refusal says what to change in the settings file's words.
"$tiles" -q --reference --max-memory 16 l.txt <(printf '2000 2000 1 1 0 0\n4000 8 4 4\n') m.bmp 2>err
check "a plan beyond the bound" 1 $?
contains "the advice in the settings' words" err "lower the tile size or the tiles painted in one pass, on line 2 of the settings file"

# --no-sync: a scratch run, the same tiles.
"$tiles" -q --no-sync l.txt s.txt n.bmp; check "a run with --no-sync" 0 $?
same "its tiles the same" n/3.bmp 3.orig
finish
