#!/usr/bin/env bash
# Shards as users run them: GNU parallel with four shards into one folder,
# merged and verified against a whole run; a shard killed in the middle and
# run again; a missing shard; the plan; refused shard options.
# Usage: shard_cli_test.sh HALVEX_TILES HALVEX_SIEVE HALVEX_TILES_STOPPING
# (HALVEX_TILES_STOPPING: halvex-tiles that honours HALVEX_STOP_AFTER_TILES)
set -u
tiles=$1
sieve=$2
stopping=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/stopped.sh"
# The same tiles byte for byte, and the same manifest but for its times
# (and the lines matching IGNORE).
same_run() {  # NAME FOLDER [IGNORE]
  local f bad="" ignore='"started"\|"finished"'
  [ -n "${3:-}" ] && ignore="$ignore\\|$3"
  [ "$(cd "$2" && ls *.bmp | sort)" = "$(cd "$work/whole" && ls *.bmp | sort)" ] || bad="the tile names differ"
  for f in "$work/whole"/*.bmp; do cmp -s "$f" "$2/$(basename "$f")" || bad="$bad $(basename "$f")"; done
  diff <(grep -v "$ignore" "$work/whole/halvex-run.json") <(grep -v "$ignore" "$2/halvex-run.json") >"$work/diff" ||
    bad="$bad manifest: $(cat "$work/diff")"
  if [ -z "$bad" ]; then echo "ok: $1"; else echo "FAIL: $1: $bad"; failures=$((failures + 1)); fi
}

# A sieve of 729 tiles in 365 blocks of 1 x 2 tiles.
"$sieve" design --quiet --wavelength 0.6328 --focal 30000 --zones 600 --pixel 0.5 --tile 500 --margin 8 \
  --block-x 1 --block-y 2 "$work/c.txt" "$work/s.txt" >/dev/null
check design 0 $?
"$tiles" --quiet --jobs 1 "$work/c.txt" "$work/s.txt" "$work/whole.bmp"
check whole-run 0 $?

# The plan: four shards that share out every block.
"$tiles" --plan --shards 4 "$work/c.txt" "$work/s.txt" "$work/p.bmp" >"$work/plan" 2>"$work/err"
check plan 0 $?
contains plan-shard-4 "$work/plan" '"shard": "4/4"'
contains plan-bytes "$work/plan" '"output_bytes_at_most"'
valid plan-schema halvex-tiles-plan "$work/plan"
[ ! -e "$work/p" ] && echo "ok: plan renders nothing" || { echo "FAIL: the plan made a folder"; failures=$((failures + 1)); }

# GNU parallel, four shards at once into one folder, then the merge.
parallel --will-cite --halt never "$tiles" --quiet --jobs 1 --shard {}/4 "$work/c.txt" "$work/s.txt" \
  "$work/par.bmp" ::: 1 2 3 4
check parallel-shards 0 $?
[ "$(ls "$work/par"/halvex-shard-*-of-4.json | wc -l)" = 4 ] && echo "ok: four shard manifests" ||
  { echo "FAIL: shard manifests: $(ls "$work/par")"; failures=$((failures + 1)); }
for k in 1 4; do valid "shard-$k-manifest-schema" halvex-shard "$work/par/halvex-shard-$k-of-4.json"; done
"$tiles" merge "$work/par" >"$work/o" 2>&1
check merge 0 $?
contains merge-said "$work/o" "4 shards merged"
same_run parallel-equals-whole "$work/par"
valid merged-manifest-schema halvex-run "$work/par/halvex-run.json"
"$tiles" verify --quiet "$work/par"
check verify-merged 0 $?

# A shard killed in the middle (it stops itself once it has walked five
# tiles, HALVEX_STOP_AFTER_TILES, and is killed there), the merge refused
# naming it, the shard run again.
folder="$work/killed"
parallel --will-cite "$tiles" --quiet --jobs 1 --shard {}/4 "$work/c.txt" "$work/s.txt" "$folder.bmp" ::: 1 3 4
others=$(ls "$folder" | grep -c '\.bmp$')
HALVEX_STOP_AFTER_TILES=5 "$stopping" --quiet --jobs 1 --shard 2/4 "$work/c.txt" "$work/s.txt" "$folder.bmp" &
pid=$!
stopped "$pid"
kill -9 "$pid"
wait "$pid" 2>/dev/null
check killed-shard 137 $?
written=$(($(ls "$folder" | grep -c '\.bmp$') - others))
[ "$written" -le 5 ] && echo "ok: killed after $written of its tiles were written" ||
  { echo "FAIL: killed after $written of its tiles"; failures=$((failures + 1)); }
before=$(cd "$folder" && ls -l --time-style=+%s.%N | md5sum)
"$tiles" merge "$folder" >"$work/o" 2>&1
check merge-without-the-killed-shard 1 $?
contains killed-shard-named "$work/o" "shard 2 of 4 is missing"
"$tiles" merge --json "$folder" >"$work/o" 2>/dev/null
check merge-json-missing-shard 1 $?
contains merge-json-missing-shard-error "$work/o" '"outcome":"failed","error":{"code":"shard-missing","message":"shard 2 of 4 is missing'
valid merge-json-missing-shard-schema halvex-tiles-merge "$work/o"
[ "$(cd "$folder" && ls -l --time-style=+%s.%N | md5sum)" = "$before" ] && echo "ok: the refused merge touched nothing" ||
  { echo "FAIL: the refused merge changed the folder"; failures=$((failures + 1)); }
"$tiles" --quiet --jobs 1 --shard 2/4 "$work/c.txt" "$work/s.txt" "$folder.bmp"
check killed-shard-again 0 $?
"$tiles" merge --json "$folder" >"$work/o"
check merge-after-the-rerun 0 $?
contains merge-json "$work/o" '"command":"merge","outcome":"completed"'
valid merge-json-schema halvex-tiles-merge "$work/o"
# The tiles the killed try wrote were replaced by the same ones.
grep -q '"replaced": [1-9]' "$folder/halvex-run.json" && echo "ok: the rerun replaced the killed try's tiles" ||
  { echo "FAIL: no tile replaced"; failures=$((failures + 1)); }
same_run rerun-equals-whole "$folder" '"replaced"' 

# The centre pixel rule: shards merge into the whole run's tiles, the
# manifest says the rule, verify draws by it; shards of the two rules are
# not merged, and verify --against a run of the other rule finds it differs.
# A smaller sieve of 64 tiles in blocks of 2 x 2, for a run of each rule.
"$sieve" design --quiet --wavelength 0.6328 --focal 5000 --zones 40 --pixel 1 --tile 100 --margin 4 \
  --block-x 2 --block-y 2 "$work/cc.txt" "$work/cs.txt" >/dev/null
"$tiles" --quiet --jobs 2 "$work/cc.txt" "$work/cs.txt" "$work/classic.bmp"
check classic-whole 0 $?
"$tiles" --quiet --jobs 2 --pixel-rule centre "$work/cc.txt" "$work/cs.txt" "$work/centre.bmp"
check centre-whole 0 $?
contains centre-manifest "$work/centre/halvex-run.json" '"pixel_rule": "centre"'
contains classic-manifest "$work/classic/halvex-run.json" '"pixel_rule": "classic"'
differing=0
for f in "$work/centre"/*.bmp; do cmp -s "$f" "$work/classic/$(basename "$f")" || differing=$((differing + 1)); done
[ "$differing" -gt 10 ] && echo "ok: the rules draw $differing tiles apart" ||
  { echo "FAIL: the centre rule drew all but $differing tiles as the classic one"; failures=$((failures + 1)); }
parallel --will-cite "$tiles" --quiet --jobs 1 --pixel-rule centre --shard {}/3 "$work/cc.txt" "$work/cs.txt" \
  "$work/shc.bmp" ::: 1 2 3
check centre-shards 0 $?
"$tiles" merge "$work/shc" >"$work/o" 2>&1
check centre-merge 0 $?
bad=""
for f in "$work/centre"/*.bmp; do cmp -s "$f" "$work/shc/$(basename "$f")" || bad="$bad $(basename "$f")"; done
[ "$(ls "$work/shc" | grep -c bmp)" = "$(ls "$work/centre" | grep -c bmp)" ] || bad="$bad (tile count)"
[ -z "$bad" ] && echo "ok: centre shards merge into the whole run's tiles" || { echo "FAIL: centre shards differ:$bad"; failures=$((failures + 1)); }
"$tiles" verify --quiet --against "$work/cc.txt" "$work/cs.txt" "$work/shc"
check centre-verify-against 0 $?
# One after the other: shards of two rules are two runs, and one of them
# is refused while the other writes into the folder.
"$tiles" --quiet --jobs 1 --pixel-rule classic --shard 1/2 "$work/cc.txt" "$work/cs.txt" "$work/mixed.bmp"
check mixed-shard-classic 0 $?
"$tiles" --quiet --jobs 1 --pixel-rule centre --shard 2/2 "$work/cc.txt" "$work/cs.txt" "$work/mixed.bmp"
check mixed-shard-centre 0 $?
"$tiles" merge "$work/mixed" >"$work/o" 2>&1
check mixed-merge 1 $?
"$tiles" merge --json "$work/mixed" >"$work/o" 2>/dev/null
check mixed-merge-json 1 $?
contains mixed-merge-json-error "$work/o" '"outcome":"failed","error":{"code":"shard-other-settings"'
valid mixed-merge-json-schema halvex-tiles-merge "$work/o"
cp "$work/centre/halvex-run.json" "$work/centre/run.json"
sed 's/"pixel_rule": "centre"/"pixel_rule": "classic"/' "$work/centre/run.json" >"$work/centre/halvex-run.json"
"$tiles" verify --quiet --against "$work/cc.txt" "$work/cs.txt" "$work/centre" >"$work/o" 2>&1
check centre-told-classic 1 $?
contains centre-told-classic-differs "$work/o" "differ from a fresh render"
# Two discs that the classic rule places a pixel apart in two render blocks
# (each block rounds the placement in float at its own offset; found by
# search): verify notes the margin where tiles 5 and 6 meet. The centre rule
# draws each disc in the raster's own frame, the same in both.
printf '63.5240478515625 35 8.574050903320312\n71.89293670654297 35 7.842939853668213\n' >"$work/tie.txt"
printf '210 70 1 0.7 0 0\n100 10 1 1\n' >"$work/tie-s.txt"
for rule in classic centre; do
  "$tiles" --quiet --pixel-rule $rule "$work/tie.txt" "$work/tie-s.txt" "$work/tie-$rule.bmp"
  check "tie-$rule" 0 $?
  "$tiles" verify "$work/tie-$rule" >"$work/tie-$rule.out" 2>&1
  check "tie-$rule-verified" 0 $?
done
contains tie-classic-border "$work/tie-classic.out" "tiles 5 and 6 differ on 12 pixels of the margin they share, across a render-block border"
grep -q "render-block border" "$work/tie-centre.out" && { echo "FAIL: the centre rule's blocks differ"; failures=$((failures + 1)); }
"$tiles" --pixel-rule round "$work/cc.txt" "$work/cs.txt" "$work/bad.bmp" >"$work/o" 2>&1
check unknown-pixel-rule 2 $?

# Refused: a shard that is not one, and reports that need the whole layout.
for bad in 0/3 4/3 3 a/b 1/0 -1/2; do
  "$tiles" --shard "$bad" "$work/c.txt" "$work/s.txt" "$work/bad.bmp" >"$work/o" 2>&1
  check "shard $bad refused" 2 $?
done
"$tiles" --shard 1/2 --overview "$work/o.png" "$work/c.txt" "$work/s.txt" "$work/bad.bmp" >"$work/o" 2>&1
check shard-with-overview 2 $?
contains shard-overview-said "$work/o" "--overview excludes --shard"
[ ! -e "$work/bad" ] && echo "ok: refused shards make no folder" || { echo "FAIL: folder made"; failures=$((failures + 1)); }
"$tiles" merge "$work" >"$work/o" 2>&1
check merge-of-no-shards 1 $?
contains merge-of-no-shards-said "$work/o" "holds no shard manifest"
"$tiles" merge --json "$work" >"$work/o" 2>/dev/null
check merge-of-no-shards-json 1 $?
contains merge-of-no-shards-json-error "$work/o" '"outcome":"failed","error":{"code":"no-shard-manifests"'
valid merge-of-no-shards-json-schema halvex-tiles-merge "$work/o"
"$tiles" merge --json --max-memory 1 "$work" >"$work/o" 2>/dev/null
check merge-usage-json 2 $?
contains merge-usage-json-code "$work/o" '"command":"merge","outcome":"failed","error":{"code":"usage"'
valid merge-usage-json-schema halvex-tiles-merge "$work/o"

finish
