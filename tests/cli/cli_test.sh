#!/usr/bin/env bash
# halvex-tiles as a user runs it: exit codes, progress, summary, JSON.
# Usage: cli_test.sh HALVEX_TILES EXAMPLES_DIR
set -u
tiles=$(realpath "$1")
examples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

"$tiles" --help >"$work/o" 2>&1; check help 0 $?
contains help-text "$work/o" "CIRCLES"
"$tiles" --version >"$work/o" 2>&1; check version 0 $?
contains version-text "$work/o" "halvex-tiles 1.0"
"$tiles" >"$work/o" 2>&1; check no-arguments 2 $?
"$tiles" --bogus a b c >"$work/o" 2>&1; check unknown-option 2 $?
# With --json a usage error is the failed command on stdout too, the message still on stderr.
"$tiles" --json --jobs 0 "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/x.bmp" >"$work/o" 2>"$work/e"
check usage-json 2 $?
valid usage-json-schema halvex-tiles-run "$work/o"
contains usage-json-code "$work/o" '"command":"run","outcome":"failed","error":{"code":"usage","message":"--jobs'
contains usage-json-stderr "$work/e" "--jobs"
"$tiles" "$work/missing.txt" "$examples/sieve-settings.txt" "$work/x.bmp" >"$work/o" 2>&1; check missing-input 2 $?
contains missing-input-named "$work/o" "missing.txt"

# The bundled example; OUTPUT without extension gets ".bmp", tiles go to $work/out/.
"$tiles" --json "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/out" >"$work/json" 2>"$work/err"
check example 0 $?
contains json-outcome "$work/json" '"outcome":"completed"'
contains json-envelope "$work/json" '{"tool":"halvex-tiles","version":"1.'
valid json-schema halvex-tiles-run "$work/json"
valid json-manifest-schema halvex-run "$work/out/halvex-run.json"
contains json-written "$work/json" '"tiles_written":16'
contains json-failed "$work/json" '"tiles_failed":0'
contains summary "$work/err" "16 tiles written"
# Off a terminal (a log, a job's output) no progress unless asked for.
[ "$(wc -l <"$work/err")" -eq 1 ] && echo "ok: no progress off a terminal" || {
  echo "FAIL: progress off a terminal:"; cat "$work/err"; failures=$((failures + 1)); }
n=$(ls "$work/out" | grep -c "\.bmp$")
check tile-count 16 "$n"

# One thread, progress asked for: plain English lines, a few, not one per row.
"$tiles" --jobs 1 --progress "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/one.bmp" >"$work/o" 2>"$work/err"
check one-thread 0 $?
contains progress-line "$work/err" "halvex-tiles: 2 of 16 tiles (12 %)"
lines=$(grep -c " of 16 tiles (" "$work/err")
[ "$lines" -ge 1 ] && [ "$lines" -le 10 ] && echo "ok: $lines progress lines" || {
  echo "FAIL: $lines progress lines"; failures=$((failures + 1)); }
! grep -q "分块" "$work/err" && echo "ok: no desktop caption in the log" || { echo "FAIL: caption in the log"; failures=$((failures + 1)); }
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
valid fidelity-manifest-schema halvex-run "$work/r/halvex-run.json"
contains png-signature <(head -c 8 "$work/o.png" | od -c) "P   N   G"
"$tiles" verify "$work/r" >"$work/o" 2>&1; check verify-clean 0 $?
contains verify-summary "$work/o" "all holds: 16 of 16 tiles read and checked"
"$tiles" verify --json --against "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/r" >"$work/json" 2>"$work/err"
check verify-against 0 $?
contains verify-json "$work/json" '"tiles_rendered":16'
contains verify-json-outcome "$work/json" '"command":"verify","outcome":"completed"'
valid verify-json-schema halvex-tiles-verify "$work/json"
printf 'x' | dd of="$work/r/5.bmp" bs=1 seek=4000 conv=notrunc 2>/dev/null
"$tiles" verify "$work/r" >"$work/o" 2>&1; check verify-damaged 1 $?
contains verify-names-tile "$work/o" "tile 5: its SHA-256 differs"
# Faults found: the verify failed, its error the first problem (the exit status as without --json).
"$tiles" verify --json "$work/r" >"$work/json" 2>/dev/null; check verify-damaged-json 1 $?
contains verify-damaged-json-error "$work/json" '"outcome":"failed","error":{"code":"tile-wrong-digest","message":"tile 5: its SHA-256 differs'
valid verify-damaged-json-schema halvex-tiles-verify "$work/json"
"$tiles" verify "$work/nothing-here" >"$work/o" 2>&1; check verify-no-folder 2 $?
"$tiles" verify --json "$work/nothing-here" >"$work/json" 2>/dev/null; check verify-no-folder-json 2 $?
contains verify-no-folder-json-usage "$work/json" '"command":"verify","outcome":"failed","error":{"code":"usage"'
valid verify-no-folder-json-schema halvex-tiles-verify "$work/json"

# "-": standard input as an input; refused where a file or folder is written.
printf '%s\n' "$(cat "$examples/sieve.txt")" | "$tiles" --quiet - "$examples/sieve-settings.txt" "$work/stdin.bmp" >"$work/o" 2>&1
check list-from-standard-input 0 $?
cmp -s <(cd "$work/out" && cat $(ls *.bmp | sort -n)) <(cd "$work/stdin" && cat $(ls *.bmp | sort -n)) &&
  echo "ok: same tiles from standard input" || { echo "FAIL: tiles from standard input differ"; failures=$((failures + 1)); }
"$tiles" --quiet "$examples/sieve.txt" - "$work/stdin2.bmp" <"$examples/sieve-settings.txt" >"$work/o" 2>&1
check settings-from-standard-input 0 $?
mkdir -p "$work/dash" && cd "$work/dash" || exit 1
while IFS='|' read -r name args; do
  eval "\"\$tiles\" $args" >"$work/o" 2>&1
  check "dash-$name" 2 $?
done <<'CASES'
output|"$examples/sieve.txt" "$examples/sieve-settings.txt" -
both-inputs|- - out.bmp
manifest-csv|--manifest-csv - "$examples/sieve.txt" "$examples/sieve-settings.txt" out.bmp
overview|--overview - "$examples/sieve.txt" "$examples/sieve-settings.txt" out.bmp
fidelity|--fidelity - "$examples/sieve.txt" "$examples/sieve-settings.txt" out.bmp
verify-folder|verify -
verify-against|verify --against - "$examples/sieve-settings.txt" "$work/out"
merge-folder|merge -
CASES
[ -z "$(ls -A)" ] && echo "ok: nothing named - made" || { echo "FAIL: made $(ls -A)"; failures=$((failures + 1)); }
cd - >/dev/null || exit 1

# Options that would do nothing are refused; every subcommand has --help and --version.
while IFS='|' read -r name args; do
  eval "\"\$tiles\" $args" >"$work/o" 2>&1
  check "refused-$name" 2 $?
done <<'CASES'
shards-without-plan|--shards 8 "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
plan-reference|--plan --reference "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
plan-overview|--plan --overview "$work/n.png" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
plan-fidelity|--plan --fidelity "$work/n.csv" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
plan-manifest-csv|--plan --manifest-csv "$work/n.csv" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
plan-json|--plan --json "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
overview-size-alone|--overview-size 64 "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
overview-grid-alone|--overview-grid "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
quiet-progress|--quiet --progress "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp"
verify-overview-grid-alone|verify --overview-grid "$work/out"
verify-max-memory-alone|verify --max-memory 64 "$work/out"
CASES
# --plan's output is JSON: a refused option is the failed plan there too, and so is a job that cannot be made.
"$tiles" --plan --json "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp" >"$work/json" 2>/dev/null
check plan-json-usage 2 $?
contains plan-json-usage-code "$work/json" '"command":"plan","outcome":"failed","error":{"code":"usage"'
valid plan-json-usage-schema halvex-tiles-plan "$work/json"
"$tiles" --plan "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/n1.bmp" >"$work/json" 2>/dev/null
check plan 0 $?
valid plan-schema halvex-tiles-plan "$work/json"
printf '1 2 3\n' >"$work/short-settings.txt"
"$tiles" --plan "$examples/sieve.txt" "$work/short-settings.txt" "$work/n1.bmp" >"$work/json" 2>"$work/e"
check plan-refused 1 $?
contains plan-refused-json "$work/json" '"command":"plan","outcome":"failed","error":{"code":"settings-line-short"'
valid plan-refused-schema halvex-tiles-plan "$work/json"
[ ! -e "$work/n1" ] && echo "ok: refused options make no folder" || { echo "FAIL: n1 made"; failures=$((failures + 1)); }
for sub in verify merge; do
  "$tiles" $sub --version >"$work/o" 2>&1; check "$sub-version" 0 $?
  contains "$sub-version-text" "$work/o" "halvex-tiles 1.0"
  "$tiles" $sub --help >"$work/o" 2>&1; check "$sub-help" 0 $?
done

# Closed standard descriptors: nothing the run says lands in a tile.
for closed in '>&- 2>&-' '<&- 2>&-' '<&- >&- 2>&-'; do
  rm -rf "$work/closed"
  eval "\"\$tiles\" --jobs 2 --progress \"\$examples/sieve.txt\" \"\$examples/sieve-settings.txt\" \"\$work/closed.bmp\" $closed"
  check "closed $closed" 0 $?
  "$tiles" verify "$work/closed" >"$work/o" 2>&1; check "closed $closed verified" 0 $?
done

# The folder's lock is flock(2)'s, so a script can hold it with flock(1): held
# alone, a run, verify and a merge are refused at once and the tiles stay;
# held shared (as a shard holds it), verify reads on.
flock "$work/out" "$tiles" "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/out.bmp" >"$work/o" 2>&1
check held-run 1 $?
contains held-run-said "$work/o" "another run is writing into the folder"
flock "$work/out" "$tiles" verify "$work/out" >"$work/o" 2>&1; check held-verify 1 $?
flock "$work/out" "$tiles" merge "$work/out" >"$work/o" 2>&1; check held-merge 1 $?
flock -s "$work/out" "$tiles" verify "$work/out" >"$work/o" 2>&1; check held-shared-verify 0 $?
[ "$(ls "$work/out" | grep -c '\.bmp$')" -eq 16 ] && echo "ok: a held folder kept its tiles" || {
  echo "FAIL: held folder changed"; failures=$((failures + 1)); }

# A read that fails is not the end of the list: the run fails, removes nothing.
"$tiles" --json /proc/self/mem "$examples/sieve-settings.txt" "$work/out.bmp" >"$work/json" 2>"$work/o"
check read-error 1 $?
contains read-error-said "$work/o" "Input/output error"
contains read-error-json "$work/json" '"outcome":"failed","error":{"code":"circle-list-unreadable"'
valid read-error-json-schema halvex-tiles-run "$work/json"
[ "$(ls "$work/out" | grep -c '\.bmp$')" -eq 16 ] && echo "ok: read error removed nothing" || {
  echo "FAIL: tiles removed"; failures=$((failures + 1)); }

# A manifest that cannot be written fails the run, in the JSON too.
mkdir -p "$work/nomanifest/halvex-run.json"
"$tiles" --json "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/nomanifest.bmp" >"$work/json" 2>"$work/o"
check manifest-unwritable 1 $?
contains manifest-unwritable-json "$work/json" '"outcome":"failed"'
contains manifest-unwritable-code "$work/json" '"error":{"code":"report-write-failed"'
valid manifest-unwritable-schema halvex-tiles-run "$work/json"

# Memory that runs out (an address-space limit) ends the run with a message
# and status 1, not an abort. A build whose sanitizers cannot start under
# such a limit skips this.
if (ulimit -v 60000; "$tiles" --version) >/dev/null 2>&1; then
  awk 'BEGIN { srand(1); for (i = 0; i < 1000000; i++) printf "%.3f %.3f 1.5\n", rand() * 2000, rand() * 2000 }' \
    >"$work/million.txt"
  printf '2000 2000 1 1 0 0\n500 4 2 2\n' >"$work/million.set"
  (ulimit -v 60000; exec "$tiles" --jobs 2 "$work/million.txt" "$work/million.set" "$work/short.bmp") >"$work/o" 2>&1
  check out-of-memory 1 $?
  contains out-of-memory-said "$work/o" "out of memory"
else
  echo "skipped: out-of-memory (this build does not start under an address-space limit)"
fi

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

# The tile formats as the field's own tools read them: Pillow opens every PNG
# and TIFF tile to the BMP's pixels, tiffinfo names Group 4 and the pixel
# size; the stage file lists the written tiles; a folder keeps one format.
for f in png tiff; do
  "$tiles" --quiet --format $f --stage "$work/stage-$f.csv" --stage-order serpentine \
    "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/fmt-$f" >"$work/o" 2>&1
  check "format-$f" 0 $?
  "$tiles" verify "$work/fmt-$f" >"$work/o" 2>&1; check "format-$f-verify" 0 $?
  contains "format-$f-manifest" "$work/fmt-$f/halvex-run.json" "\"format\": \"$f\""
  [ -s "$work/fmt-$f/halvex-stage.json" ] && echo "ok: $f stage json" || { echo "FAIL: no $f stage json"; failures=$((failures + 1)); }
  lines=$(($(wc -l <"$work/stage-$f.csv") - 1))
  check "format-$f-stage-lines" 16 "$lines"
done
/usr/bin/python3 - "$work/out" "$work/fmt-png" "$work/fmt-tiff" >"$work/o" 2>&1 <<'PY'
import os, sys
from PIL import Image
bmp, png, tif = sys.argv[1:4]
names = sorted(n[:-4] for n in os.listdir(bmp) if n.endswith(".bmp"))
assert len(names) == 16, names
assert sorted(n[:-4] for n in os.listdir(png) if n.endswith(".png")) == names
assert sorted(n[:-4] for n in os.listdir(tif) if n.endswith(".tif")) == names
for n in names:
    ref = Image.open(os.path.join(bmp, n + ".bmp")).convert("L")
    for path, mode in ((os.path.join(png, n + ".png"), "1"), (os.path.join(tif, n + ".tif"), "1")):
        im = Image.open(path)
        assert im.mode == mode, (path, im.mode)
        assert list(im.convert("L").getdata()) == list(ref.getdata()), path
        dpi = im.info.get("dpi")
        assert dpi and abs(dpi[0] - 25400 / 0.5) < 1 and abs(dpi[1] - 25400 / 0.5) < 1, (path, dpi)
    assert Image.open(os.path.join(tif, n + ".tif")).info.get("compression") == "group4"
print("pillow read", len(names), "tiles of each format")
PY
check pillow-reads-every-format 0 $?
cat "$work/o"
tiffinfo "$work/fmt-tiff/$(ls "$work/fmt-tiff" | grep -m1 '\.tif$')" >"$work/o" 2>&1
check tiffinfo 0 $?
contains tiffinfo-g4 "$work/o" "CCITT Group 4"
contains tiffinfo-min-is-black "$work/o" "min-is-black"
contains tiffinfo-resolution "$work/o" "Resolution: 20000, 20000 pixels/cm"
"$tiles" --quiet --format png "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/out" >"$work/o" 2>&1
check other-format-refused 1 $?
contains other-format-named "$work/o" "holds 16 bmp tiles"
"$tiles" verify "$work/out" >"$work/o" 2>&1; check other-format-bmp-kept 0 $?
"$tiles" --format gif "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/gif" >"$work/o" 2>&1
check unknown-format 2 $?
"$tiles" --stage-order rows "$examples/sieve.txt" "$examples/sieve-settings.txt" "$work/so" >"$work/o" 2>&1
check stage-order-needs-stage 2 $?

# A CSV table: its tiles are the list's; a pipe is refused as a table.
awk 'BEGIN { print "x_um;y_um;r_um" } { print $1 ";" $2 ";" $3 }' "$examples/sieve.txt" >"$work/sieve.csv"
"$tiles" --quiet "$work/sieve.csv" "$examples/sieve-settings.txt" "$work/csv" >"$work/o" 2>&1
check csv-run 0 $?
for f in "$work"/out/*.bmp; do cmp -s "$f" "$work/csv/$(basename "$f")" || { echo "FAIL: csv tile $(basename "$f")"; failures=$((failures + 1)); }; done
contains csv-manifest "$work/csv/halvex-run.json" '"format": "csv"'
"$tiles" verify --against "$work/sieve.csv" "$examples/sieve-settings.txt" "$work/csv" >"$work/o" 2>&1
check csv-verify-against 0 $?
cat "$work/sieve.csv" | "$tiles" --quiet --input-format csv - "$examples/sieve-settings.txt" "$work/csvpipe" >"$work/o" 2>&1
check csv-pipe-refused 1 "${PIPESTATUS[1]}"
contains csv-pipe-named "$work/o" "is not a regular file"

# A store keeps the layout unit its discs were converted into: a run in
# another is refused, one in the same writes the tiles of the table read
# directly.
awk 'BEGIN { print "x_mm,y_mm,r_mm" } { print $1 / 1000 "," $2 / 1000 "," $3 / 1000 }' "$examples/sieve.txt" \
  >"$work/sieve-mm.csv"
"$tiles" prepare --layout-unit um "$work/sieve-mm.csv" "$examples/sieve-settings.txt" "$work/um.store" >"$work/o" 2>&1
check store-in-um 0 $?
"$tiles" --quiet --layout-unit nm "$work/um.store" "$examples/sieve-settings.txt" "$work/nm-run" >"$work/o" 2>&1
check store-other-unit-refused 1 $?
contains store-other-unit-named "$work/o" "another layout unit"
"$tiles" --quiet "$work/um.store" "$examples/sieve-settings.txt" "$work/um-run" >"$work/o" 2>&1
check store-same-unit 0 $?
"$tiles" --quiet "$work/sieve-mm.csv" "$examples/sieve-settings.txt" "$work/mm-direct" >"$work/o" 2>&1
for f in "$work"/mm-direct/*.bmp; do cmp -s "$f" "$work/um-run/$(basename "$f")" || { echo "FAIL: store tile $(basename "$f")"; failures=$((failures + 1)); }; done

# A store is checked by its digests: one radius halved in place (the
# first entry, after the 256-byte header and an index area of 8 x 9 + 40 x 4
# bytes for the 2 x 2 blocks), its digests left as they were, fails the run
# (status 1, the manifest says failed) and verify against it; so does the
# store of the version before the digests, which is to be prepared again.
/usr/bin/python3 - "$work/um.store" "$work/halved.store" "$work/v1.store" <<'PY'
import struct, sys
good = open(sys.argv[1], "rb").read()
entries = 256 + 9 * 8 + 4 * 8 + 4 * 32
halved = bytearray(good)
r, = struct.unpack_from("<f", halved, entries + 8)
struct.pack_into("<f", halved, entries + 8, r / 2)
open(sys.argv[2], "wb").write(halved)
old = bytearray(good[:256 + 9 * 8 + 4 * 8]) + good[entries:]
old[8] = 1
old[220:252] = bytes(32)
open(sys.argv[3], "wb").write(old)
PY
"$tiles" --quiet "$work/halved.store" "$examples/sieve-settings.txt" "$work/halved" >"$work/o" 2>&1
check store-changed-fails 1 $?
contains store-changed-named "$work/o" "a block's discs are not what their digest records"
contains store-changed-manifest "$work/halved/halvex-run.json" '"result": "failed"'
"$tiles" verify --against "$work/halved.store" "$examples/sieve-settings.txt" "$work/um-run" >"$work/o" 2>&1
check store-changed-verify 1 $?
"$tiles" --quiet "$work/v1.store" "$examples/sieve-settings.txt" "$work/v1" >"$work/o" 2>&1
check store-version-1-refused 1 $?
contains store-version-1-named "$work/o" "made by an earlier version, without the digests its discs are checked by (prepare it again"

# Reading options that do nothing for CIRCLES's format (told as the run
# tells it: --input-format, the name, the first bytes) are refused with a
# usage error by every command that takes them; where they do something
# they are taken. A row: name | status | what stderr says | the arguments.
s="$examples/sieve-settings.txt"
printf 'x,y,r\n0,0,5\n' >"$work/t.csv"
printf '\x00\x06\x00\x02\x02\x58' >"$work/t.gds"
cp "$work/t.gds" "$work/sniffed-gds"
printf '%%SEMI-OASIS\r\n' >"$work/t.oas"
printf 'M48\nMETRIC\nT1C0.01\n%%\nT1\nX0Y0\nM30\n' >"$work/t.drl"
printf '0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n8\nHOLES\n10\n0\n20\n0\n40\n0.005\n0\nENDSEC\n0\nEOF\n' >"$work/t.dxf"
mkdir -p "$work/dead" && cd "$work/dead" || exit 1
while IFS='|' read -r name status says args; do
  eval "\"\$tiles\" $args" >"$work/o" 2>&1
  check "input-option-$name" "$status" $?
  contains "input-option-$name-told" "$work/o" "$says"
done <<'CASES'
unit-text|2|--unit does nothing for CIRCLES|--unit mm "$examples/sieve.txt" "$s" n.bmp
layer-text|2|--layer does nothing for CIRCLES|--layer 1 "$examples/sieve.txt" "$s" n.bmp
skip-text|2|--skip-non-circles does nothing for CIRCLES|--skip-non-circles "$examples/sieve.txt" "$s" n.bmp
layer-csv|2|a CSV table, which has no layers|--layer 1 "$work/t.csv" "$s" n.bmp
skip-csv|2|a CSV table, which holds nothing but discs|--skip-non-circles "$work/t.csv" "$s" n.bmp
unit-gds|2|a GDSII layout, which names its own unit|--unit mm "$work/t.gds" "$s" n.bmp
unit-sniffed-gds|2|a GDSII layout, which names its own unit|--unit mm "$work/sniffed-gds" "$s" n.bmp
unit-oasis|2|an OASIS layout, which names its own unit|--unit mm "$work/t.oas" "$s" n.bmp
unit-excellon|2|an Excellon drill file, which names its own unit|--unit mm "$work/t.drl" "$s" n.bmp
unit-forced-text|2|a text circle list|--input-format text --unit mm "$work/t.csv" "$s" n.bmp
plan-layer-text|2|--layer does nothing|--plan --layer 1 "$examples/sieve.txt" "$s" n.bmp
prepare-unit-text|2|--unit does nothing|prepare --unit mm "$examples/sieve.txt" "$s" n.store
verify-against-skip-text|2|--skip-non-circles does nothing|verify --against "$examples/sieve.txt" "$s" --skip-non-circles "$work/out"
verify-layer-alone|2|--layer requires --against|verify --layer 1 "$work/out"
unit-csv|0|completed|--unit mm "$work/t.csv" "$s" csv-mm.bmp
unit-dxf|0|completed|--unit mm "$work/t.dxf" "$s" dxf-mm.bmp
layer-dxf|0|completed|--layer HOLES --skip-non-circles "$work/t.dxf" "$s" dxf-layer.bmp
CASES
"$tiles" --plan --layer 1 "$examples/sieve.txt" "$s" n.bmp >"$work/json" 2>/dev/null
check input-option-plan-json 2 $?
contains input-option-plan-json-usage "$work/json" '"command":"plan","outcome":"failed","error":{"code":"usage","message":"--layer does nothing'
cat "$examples/sieve.txt" | "$tiles" --layer 1 - "$s" n.bmp >"$work/o" 2>&1
check input-option-standard-input 2 "${PIPESTATUS[1]}"
contains input-option-standard-input-told "$work/o" "CIRCLES (standard input), a text circle list"
[ ! -e n ] && [ ! -e n.store ] && echo "ok: refused reading options wrote nothing" ||
  { echo "FAIL: refused reading options wrote $(ls)"; failures=$((failures + 1)); }
cd - >/dev/null || exit 1

finish
