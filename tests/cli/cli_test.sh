#!/usr/bin/env bash
# halvex-tiles as a user runs it: exit codes, progress, summary, JSON.
# Usage: cli_test.sh HALVEX_TILES EXAMPLES_DIR
set -u
tiles=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

"$tiles" --help >"$work/o" 2>&1; check help 0 $?
contains help-text "$work/o" "CIRCLES"
"$tiles" --version >"$work/o" 2>&1; check version 0 $?
contains version-text "$work/o" "halvex-tiles 1.0"
"$tiles" >"$work/o" 2>&1; check no-arguments 2 $?
"$tiles" --bogus a b c >"$work/o" 2>&1; check unknown-option 2 $?
"$tiles" "$work/missing.txt" "$examples/sieve-settings.txt" "$work/x.bmp" >"$work/o" 2>&1; check missing-input 2 $?
contains missing-input-named "$work/o" "missing.txt"

# The bundled example; OUTPUT without extension gets ".bmp", tiles go to $work/out/.
"$tiles" --json "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/out" >"$work/json" 2>"$work/err"
check example 0 $?
contains json-outcome "$work/json" '"outcome":"completed"'
contains json-written "$work/json" '"tiles_written":16'
contains json-failed "$work/json" '"tiles_failed":0'
contains progress-lines "$work/err" "X分块4 Y分块4 -- "
contains summary "$work/err" "16 tiles written"
n=$(ls "$work/out" | grep -c "\.bmp$")
check tile-count 16 "$n"

# One thread: a progress line for every tile row, in walk order.
"$tiles" --jobs 1 "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/one.bmp" >"$work/o" 2>"$work/err"
check one-thread 0 $?
contains first-caption "$work/err" "X分块4 Y分块4 -- 1 of 2 , 1 of 2 ,1 of 2  "
rows=$(grep -c "X分块" "$work/err")
check progress-per-row 8 "$rows"
cmp -s <(cd "$work/out" && cat $(ls *.bmp | sort -n)) <(cd "$work/one" && cat $(ls *.bmp | sort -n)) && echo "ok: same-tiles-one-thread" || { echo "FAIL: tiles differ between --jobs 1 and the default"; failures=$((failures + 1)); }

# Quiet: nothing on stderr when all went well.
"$tiles" --quiet "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/q.bmp" >"$work/o" 2>"$work/err"
check quiet 0 $?
[ -s "$work/err" ] && { echo "FAIL: quiet wrote to stderr:"; cat "$work/err"; failures=$((failures + 1)); }

# Refused settings: status 1 and the field named.
printf '2000 2000 2 1 0 0\n0 8 2 2\n' >"$work/bad.set"
"$tiles" "$examples/sieve.txt" "$work/bad.set" "$work/bad.bmp" >"$work/o" 2>&1
check refused 1 $?
contains refused-field "$work/o" "nTileSize = 0"
[ -e "$work/bad" ] && { echo "FAIL: refused run made its folder"; failures=$((failures + 1)); }

# Tiles that cannot be written: status 1.
"$tiles" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/nope/deeper.bmp" >"$work/o" 2>&1
check folder-failed 1 $?

# The manifest, the reports, and verify on the folder they describe.
"$tiles" --quiet --overview "$work/o.png" --overview-size 256 --manifest-csv "$work/tiles.csv" \
  --fidelity "$work/discs.csv" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/r.bmp" >"$work/o" 2>&1
check reports 0 $?
for f in "$work/r/halvex-run.json" "$work/o.png" "$work/tiles.csv" "$work/discs.csv"; do
  [ -s "$f" ] && echo "ok: $(basename "$f") written" || { echo "FAIL: $f not written"; failures=$((failures + 1)); }
done
contains png-signature <(head -c 8 "$work/o.png" | od -c) "P   N   G"
"$tiles" verify "$work/r" >"$work/o" 2>&1; check verify-clean 0 $?
contains verify-summary "$work/o" "all holds: 16 of 16 tiles read and checked"
"$tiles" verify --json --against "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/r" >"$work/json" 2>"$work/err"
check verify-against 0 $?
contains verify-json "$work/json" '"tiles_rendered":16'
printf 'x' | dd of="$work/r/5.bmp" bs=1 seek=4000 conv=notrunc 2>/dev/null
"$tiles" verify "$work/r" >"$work/o" 2>&1; check verify-damaged 1 $?
contains verify-names-tile "$work/o" "tile 5: its SHA-256 differs"
"$tiles" verify "$work/nothing-here" >"$work/o" 2>&1; check verify-no-folder 2 $?

# Faults once found, as a user meets them.
for bad in nan 1e30 -1 0 abc; do
  "$tiles" --max-memory "$bad" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/m.bmp" >"$work/o" 2>&1
  check "max-memory-$bad" 2 $?
done
contains max-memory-range "$work/o" "from 16 to 1048576"
"$tiles" --json "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/full.bmp" >/dev/full 2>"$work/err"
check json-to-full-stdout 1 $?
contains json-full-message "$work/err" "cannot write the summary"
mkdir -p "$work/plates" && echo keep >"$work/plates/1.bmp"
"$tiles" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/plates/a.gz" >"$work/o" 2>&1
check output-folder-unsound 1 $?
contains output-folder-named "$work/o" "does not name an output folder"
[ -s "$work/plates/1.bmp" ] && echo "ok: user tile kept" || { echo "FAIL: plates/1.bmp touched"; failures=$((failures + 1)); }
# A file size limit: the write fails as on a full disk, no temporary file stays.
(ulimit -f 64; exec "$tiles" --quiet "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/fsize.bmp") >"$work/o" 2>&1
check file-size-limit 1 $?
contains file-size-disk-full "$work/o" "disk full"
[ -z "$(ls -A "$work/fsize" | grep part)" ] && echo "ok: no temporary left" || { echo "FAIL: temporary left"; failures=$((failures + 1)); }
# A device for a list: its text may never end, so it is refused at once.
"$tiles" --quiet --jobs 1 /dev/zero "$examples/sieve-settings.txt" "$work/zero.bmp" >"$work/o" 2>&1
check device-list-refused 1 $?
contains device-list-named "$work/o" "/dev/zero is a device"
[ ! -e "$work/zero" ] && echo "ok: no folder for a device list" || { echo "FAIL: zero folder made"; failures=$((failures + 1)); }

finish
