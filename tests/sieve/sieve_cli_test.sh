#!/usr/bin/env bash
# halvex-sieve from the command line: a design handed to halvex-tiles, the
# tiles verified, the focus found at f, and bad options refused; failures
# told as failures (status, message) with nothing written, - for standard
# input and output, and every write to standard output checked.
# Usage: sieve_cli_test.sh HALVEX_SIEVE HALVEX_TILES EXAMPLES_DIR
set -u
sieve=$1 tiles=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

"$sieve" design --wavelength 0.6328 --focal 5000 --zones 40 --pixel 0.5 --tile 500 --block-x 2 --block-y 2 \
  "$work/c.txt" "$work/s.txt" >"$work/o" 2>&1
check design 0 $?
contains design-summary "$work/o" "pinholes: 1385"
"$sieve" design --json --wavelength 0.6328 --focal 5000 --zones 40 "$work/c2.txt" "$work/s2.txt" >"$work/j" 2>&1
check design-json 0 $?
contains design-json-zones "$work/j" '"zones":40'
contains design-json-envelope "$work/j" '{"tool":"halvex-sieve","version":"1.'
contains design-json-elapsed "$work/j" '"elapsed_seconds":'
valid design-json-schema halvex-sieve-design "$work/j"
cmp -s "$work/c.txt" "$work/c2.txt" && echo "ok: same list twice" || { echo "FAIL: the same design differs"; failures=$((failures + 1)); }

"$tiles" --quiet --fidelity "$work/f.csv" "$work/c.txt" "$work/s.txt" "$work/t.bmp" >"$work/o" 2>&1
check tiled 0 $?
"$tiles" verify "$work/t" >"$work/o" 2>&1
check verified 0 $?

# The design's own disc store is the one prepare makes of its list, and its
# run writes the list's tiles; with the list on standard output as well.
"$sieve" design --wavelength 0.6328 --focal 5000 --zones 40 --pixel 0.5 --tile 500 --block-x 2 --block-y 2 \
  --store "$work/d.store" "$work/c3.txt" "$work/s3.txt" >"$work/o" 2>&1
check design-store 0 $?
contains design-store-told "$work/o" "disc store: $work/d.store"
"$tiles" prepare -q "$work/c.txt" "$work/s.txt" "$work/p.store" >"$work/o" 2>&1
check prepared 0 $?
cmp -s "$work/d.store" "$work/p.store" && echo "ok: the design's store is prepare's" ||
  { echo "FAIL: the design's store differs from prepare's"; failures=$((failures + 1)); }
(cd "$work" && "$sieve" design --wavelength 0.6328 --focal 5000 --zones 40 --pixel 0.5 --tile 500 --block-x 2 \
  --block-y 2 --store "$work/d2.store" - "$work/s4.txt" >"$work/c4.txt" 2>"$work/o")
check design-store-stdout 0 $?
cmp -s "$work/d.store" "$work/d2.store" && cmp -s "$work/c.txt" "$work/c4.txt" &&
  echo "ok: the store and list on standard output are the same" ||
  { echo "FAIL: the store or list made with - differs"; failures=$((failures + 1)); }
"$tiles" --quiet "$work/d.store" "$work/s.txt" "$work/ts.bmp" >"$work/o" 2>&1
check tiled-from-store 0 $?
for tile in "$work"/t/*.bmp; do
  cmp -s "$tile" "$work/ts/$(basename "$tile")" || { echo "FAIL: $(basename "$tile") differs from the store's run"; failures=$((failures + 1)); }
done
[ "$(ls "$work/t" | grep -c bmp)" = "$(ls "$work/ts" | grep -c bmp)" ] && echo "ok: the store's run writes the list's tiles" ||
  { echo "FAIL: the store's run writes other tiles"; failures=$((failures + 1)); }

"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 --plot "$work/p.png" >"$work/o" 2>&1
check focus-at-f 0 $?
contains focus-reported "$work/o" "at the focal length"
contains plot-png <(head -c 8 "$work/p.png" | od -c) "P   N   G"
# The pinholes as the tiles draw them: still at f, a little weaker.
"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 --fidelity "$work/f.csv" >"$work/o" 2>&1
check focus-rasterised 0 $?
contains focus-rasterised-cost "$work/o" "as rasterised: the peak is 0.9"
printf 'disc,x\nnot a number\n' >"$work/bad.csv"
"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 --fidelity "$work/bad.csv" >"$work/o" 2>&1
check fidelity-refused 1 $?
contains fidelity-refused-named "$work/o" "not a line of a fidelity report"
# Focused elsewhere: the same list checked for another focal length.
"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 9000 >"$work/o" 2>&1
check focus-not-at-other-f 1 $?
"$sieve" check --json "$work/c.txt" --wavelength 0.6328 --focal 9000 >"$work/o" 2>/dev/null
check focus-not-at-other-f-json 1 $?
contains focus-not-at-other-f-json-error "$work/o" '"outcome":"failed","error":{"code":"no-focus-at-focal-length"'
contains focus-not-at-other-f-json-figures "$work/o" '"peak_at_focus":false'
valid focus-not-at-other-f-json-schema halvex-sieve-check "$work/o"

"$sieve" design --wavelength 0 --focal 5000 --zones 4 "$work/x.txt" "$work/y.txt" >"$work/o" 2>&1
check bad-wavelength 2 $?
contains bad-wavelength-named "$work/o" "--wavelength"
# With --json a usage error is the failed command on stdout too, the message still on stderr.
"$sieve" design --json --wavelength 0 --focal 5000 --zones 4 "$work/x.txt" "$work/y.txt" >"$work/o" 2>"$work/e"
check bad-wavelength-json 2 $?
contains bad-wavelength-json-usage "$work/o" '"command":"design","outcome":"failed","error":{"code":"usage","message":"--wavelength'
contains bad-wavelength-json-stderr "$work/e" "--wavelength"
valid bad-wavelength-json-schema halvex-sieve-design "$work/o"
"$sieve" design --json --wavelength 0.5 --focal 5000 "$work/x.txt" "$work/y.txt" >"$work/o" 2>/dev/null
check no-zones-json 2 $?
contains no-zones-json-usage "$work/o" '"error":{"code":"usage","message":"design: give --zones or --diameter"}'
valid no-zones-json-schema halvex-sieve-design "$work/o"
"$sieve" check --json "$work/c.txt" --wavelength 0.6328 --focal 5000 --points 2 >"$work/o" 2>/dev/null
check check-usage-json 2 $?
contains check-usage-json-code "$work/o" '"command":"check","outcome":"failed","error":{"code":"usage"'
valid check-usage-json-schema halvex-sieve-check "$work/o"
"$sieve" design --wavelength 0.5 --focal 5000 "$work/x.txt" "$work/y.txt" >"$work/o" 2>&1
check no-zones 2 $?
"$sieve" design --placement spiral --wavelength 0.5 --focal 5000 --zones 4 "$work/x.txt" "$work/y.txt" >"$work/o" 2>&1
check bad-placement 2 $?
"$sieve" --help >"$work/o" 2>&1
check help 0 $?

# The bundled example is the design scripts/demo makes.
"$sieve" design --wavelength 0.6328 --focal 15500 --zones 92 --pixel 0.5 --tile 1000 --margin 8 \
  --block-x 2 --block-y 2 --border 49 "$work/e.txt" "$work/e-settings.txt" >"$work/o" 2>&1
check example-design 0 $?
cmp -s "$work/e.txt" "$examples/sieve.txt" && cmp -s "$work/e-settings.txt" "$examples/sieve-settings.txt" &&
  echo "ok: the bundled example is the demo's design" || { echo "FAIL: examples/ differ from the demo's design"; failures=$((failures + 1)); }
grep -qF -- "--zones 92 --pixel 0.5 --tile 1000 --margin 8" "$(dirname "$0")/../../scripts/demo" &&
  echo "ok: scripts/demo designs it" || { echo "FAIL: scripts/demo does not design the example"; failures=$((failures + 1)); }

# Every subcommand answers --help and --version.
for sub in design check; do
  for flag in --help --version; do
    "$sieve" $sub $flag >"$work/o" 2>&1
    check "$sub$flag" 0 $?
  done
  contains "$sub-version-named" "$work/o" "halvex-sieve "
done
"$sieve" design --help >"$work/o" 2>&1
contains design-help-tells-dash "$work/o" "the summary (text or --json) then goes to standard"
"$sieve" check --help >"$work/o" 2>&1
contains check-help-tells-dash "$work/o" "given as - is read from standard input"

# Whether a folder holds just these entries (none: empty).
holds() {  # holds NAME FOLDER [ENTRY...]
  local name=$1 folder=$2 found want="" entry
  shift 2
  for entry in "$@"; do want="$want$entry "; done
  found=$(find "$folder" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  if [ "$found" = "$want" ]; then echo "ok: $name"; else
    echo "FAIL: $name: the folder holds: $found"; failures=$((failures + 1)); fi
}

# Refused runs: each in an empty folder of its own, which it must leave
# empty. A row: name | status | text on stderr | arguments.
refused() {  # refused NAME STATUS TEXT ARGS...
  local name=$1 status=$2 text=$3
  shift 3
  mkdir "$work/refused-$name"
  (cd "$work/refused-$name" && "$sieve" "$@" >"$work/o" 2>&1)
  check "$name" "$status" $?
  contains "$name-told" "$work/o" "$text"
  holds "$name-wrote-nothing" "$work/refused-$name"
}
printf '' >"$work/empty.txt"
printf 'x y r\n\n# a comment\n' >"$work/junk.txt"
printf 'nan 0 1\n1 inf 2\n' >"$work/nan.txt"
printf '0 0 0\n5 5 -0\n' >"$work/zero.txt"
printf '0 0 1\n' >"$work/one.txt"
printf '1e6 0 1\n' >"$work/far.txt"
while IFS='|' read -r name status text args; do
  # shellcheck disable=SC2086  # the arguments are words
  refused "$name" "$status" "$text" $args
done <<ROWS
sigma-alone|2|--sigma|design --wavelength 0.6328 --focal 5000 --zones 40 --sigma 0.3 x.txt y.txt
sigma-hann|2|--apodisation gaussian|design --wavelength 0.6328 --focal 5000 --zones 40 --apodisation hann --sigma 0.3 x.txt y.txt
sigma-uniform|2|--apodisation gaussian|design --wavelength 0.6328 --focal 5000 --zones 40 --apodisation uniform --sigma 0.3 x.txt y.txt
min-gap-twice|2|excludes|design --wavelength 0.6328 --focal 5000 --zones 40 --min-gap 1 --min-gap-px 2 x.txt y.txt
min-diameter-twice|2|excludes|design --wavelength 0.6328 --focal 5000 --zones 40 --min-diameter 1 --min-diameter-px 2 x.txt y.txt
below-limit-alone|2|--below-limit|design --wavelength 0.6328 --focal 5000 --zones 40 --below-limit clamp x.txt y.txt
settings-to-stdout|2|cannot be -|design --wavelength 0.6328 --focal 5000 --zones 40 x.txt -
wavelength-nan|2|--wavelength|design --wavelength nan --focal 5000 --zones 40 x.txt y.txt
focal-inf|2|--focal|design --wavelength 0.6328 --focal inf --zones 40 x.txt y.txt
diameter-nan|2|--diameter|design --wavelength 0.6328 --focal 5000 --diameter nan x.txt y.txt
ratio-nan|2|--ratio|design --wavelength 0.6328 --focal 5000 --zones 40 --ratio nan x.txt y.txt
density-inf|2|--density|design --wavelength 0.6328 --focal 5000 --zones 40 --density inf x.txt y.txt
sigma-nan|2|--sigma|design --wavelength 0.6328 --focal 5000 --zones 40 --apodisation gaussian --sigma nan x.txt y.txt
min-diameter-nan|2|--min-diameter|design --wavelength 0.6328 --focal 5000 --zones 40 --min-diameter nan x.txt y.txt
min-gap-inf|2|--min-gap|design --wavelength 0.6328 --focal 5000 --zones 40 --min-gap inf x.txt y.txt
min-diameter-px-nan|2|--min-diameter-px|design --wavelength 0.6328 --focal 5000 --zones 40 --min-diameter-px nan x.txt y.txt
min-gap-px-nan|2|--min-gap-px|design --wavelength 0.6328 --focal 5000 --zones 40 --min-gap-px nan x.txt y.txt
pixel-nan|2|--pixel|design --wavelength 0.6328 --focal 5000 --zones 40 --pixel nan x.txt y.txt
border-nan|2|--border|design --wavelength 0.6328 --focal 5000 --zones 40 --border nan x.txt y.txt
design-memory-nan|2|--max-memory|design --wavelength 0.6328 --focal 5000 --zones 40 --max-memory nan x.txt y.txt
ratio-tiny|1|pinholes, which need more than 8 EiB|design --wavelength 0.6328 --focal 5000 --zones 40 --ratio 1e-300 x.txt y.txt
density-tiny|1|places no pinhole|design --wavelength 0.6328 --focal 5000 --zones 40 --density 1e-300 x.txt y.txt
sigma-tiny|1|places no pinhole|design --wavelength 0.6328 --focal 5000 --zones 40 --apodisation gaussian --sigma 1e-320 x.txt y.txt
all-dropped|1|below the smallest diameter|design --wavelength 0.6328 --focal 5000 --zones 40 --min-diameter 1000 x.txt y.txt
too-many|1|and the zones held beside it for the gap test ask for up to|design --wavelength 0.6328 --focal 5000 --zones 1000 --ratio 0.001 --max-memory 64 x.txt y.txt
over-the-bound|1|more than the bound of 16 MiB|design --wavelength 0.6328 --focal 5000 --zones 1000 --ratio 0.001 --max-memory 16 x.txt y.txt
range-nan|2|--range|check $work/c.txt --wavelength 0.6328 --focal 5000 --range nan --plot p.png
range-zero|2|--range|check $work/c.txt --wavelength 0.6328 --focal 5000 --range 0 --plot p.png
check-wavelength-nan|2|--wavelength|check $work/c.txt --wavelength nan --focal 5000 --plot p.png
check-focal-inf|2|--focal|check $work/c.txt --wavelength 0.6328 --focal inf --plot p.png
check-memory-inf|2|--max-memory|check $work/c.txt --wavelength 0.6328 --focal 5000 --max-memory inf --plot p.png
foci-threshold-zero|2|--foci-threshold|check $work/c.txt --wavelength 0.6328 --focal 5000 --foci-threshold 0 --plot p.png
plot-to-stdout|2|cannot be -|check $work/c.txt --wavelength 0.6328 --focal 5000 --plot -
both-from-stdin|2|both be standard input|check - --wavelength 0.6328 --focal 5000 --fidelity - --plot p.png
list-empty|1|gives no disc|check $work/empty.txt --wavelength 0.6328 --focal 5000 --plot p.png
list-junk|1|gives no disc|check $work/junk.txt --wavelength 0.6328 --focal 5000 --plot p.png
list-not-finite|1|gives no disc (2 lines are not three finite numbers)|check $work/nan.txt --wavelength 0.6328 --focal 5000 --plot p.png
list-of-no-size|1|gives no pinhole|check $work/zero.txt --wavelength 0.6328 --focal 5000 --plot p.png
list-device|1|is a device|check /dev/zero --wavelength 0.6328 --focal 5000 --plot p.png
fidelity-device|1|is a device|check $work/c.txt --wavelength 0.6328 --focal 5000 --fidelity /dev/zero --plot p.png
list-far|1|the focus sum's table needs|check $work/far.txt --wavelength 0.6328 --focal 5000 --plot p.png
layer-of-a-list|2|--layer does nothing for CIRCLES|check $work/c.txt --layer 1 --wavelength 0.6328 --focal 5000 --plot p.png
skip-of-a-list|2|--skip-non-circles does nothing for CIRCLES|check $work/c.txt --skip-non-circles --wavelength 0.6328 --focal 5000 --plot p.png
list-in-metres|1|the focus sum's table needs|check $work/one.txt --wavelength 6.328e-7 --focal 0.005 --plot p.png
ROWS

# A single pinhole has no focus: its depth of focus spans every distance
# checked, and its peak lies at the nearest of them.
"$sieve" check "$work/one.txt" --wavelength 0.6328 --focal 5000 >"$work/o" 2>&1
check single-pinhole-no-focus 1 $?
contains single-pinhole-at-end "$work/o" "NOT at the focal length: at an end of the distances checked"

# A fidelity report that is not one of this list is refused, naming the
# line: every field is checked. A row: field (1 disc, 2 and 3 the ideal
# centre, 4 radius, 6 pixels, 8 and 9 the centroid offset, 10 merged) |
# the value put into the first disc's line.
header=$(head -1 "$work/f.csv")
line2=$(sed -n 2p "$work/f.csv")
while IFS='|' read -r field value; do
  bad="$work/fidelity-$field-$value.csv"
  { echo "$header"; awk -F, -v OFS=, -v k="$field" -v v="$value" '{ $k = v; print }' <<<"$line2"; } >"$bad"
  sed -n '3,$p' "$work/f.csv" >>"$bad"
  "$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 --fidelity "$bad" >"$work/o" 2>&1
  check "fidelity-$field-$value" 1 $?
  contains "fidelity-$field-$value-line" "$work/o" "line 2 is not a line of a fidelity report of this list"
done <<ROWS
1|0
1|1.5
1|99999
1|nan
2|inf
4|1e300
4|inf
4|1e-300
4|-1
6|1e300
6|inf
6|-1
6|2.5
8|1e300
9|nan
10|1e300
ROWS
printf '%s\n%s\n%s\n' "$header" "$line2" "$line2" >"$work/twice.csv"
printf '%s\nnan,nan,nan,nan,nan,nan,nan,nan,nan,nan\n' "$header" >"$work/all-nan.csv"
printf '%s\n1,2,3\n' "$header" >"$work/short.csv"
printf 'x,y,r\n%s\n' "$line2" >"$work/headless.csv"
printf '%s\n' "$header" >"$work/header-only.csv"
printf '' >"$work/empty.csv"
while IFS='|' read -r bad text; do
  "$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 --fidelity "$work/$bad.csv" >"$work/o" 2>&1
  check "fidelity-$bad" 1 $?
  contains "fidelity-$bad-named" "$work/o" "$text"
done <<ROWS
twice|line 3 is not a line of a fidelity report of this list: it names disc 1 again
all-nan|line 2 is not a line of a fidelity report of this list
short|line 2 is not a line of a fidelity report of this list
headless|line 1 is not a line of a fidelity report of this list
header-only|is not one of this list: it names no disc
empty|is not one of this list: it is empty
ROWS

# One depth of focus, from the pinholes placed: design and check agree
# (to the rounding of the list's text).
dof() { grep -o '"depth_of_focus_um":[0-9.e+-]*' "$1" | cut -d: -f2; }
"$sieve" check --json "$work/c.txt" --wavelength 0.6328 --focal 5000 >"$work/cj" 2>&1
valid check-json-schema halvex-sieve-check <(grep "^{" "$work/cj")
contains check-json-outcome "$work/cj" '"command":"check","outcome":"completed"'
if awk -v a="$(dof "$work/j")" -v b="$(dof "$work/cj")" 'BEGIN { d = a - b; exit !(a > 0 && (d < 0 ? -d : d) < 1e-4 * a) }'; then
  echo "ok: one depth of focus ($(dof "$work/j") um)"
else
  echo "FAIL: design's depth of focus $(dof "$work/j") um, check's $(dof "$work/cj") um"
  failures=$((failures + 1))
fi

# Rings honour --min-gap: the bundled design with a gap of 3 um (more than is
# left between some of its rings) is made, its thinned zones told, and the
# gap check passes with its least gap.
ex=(--wavelength 0.6328 --focal 15500 --zones 92)
"$sieve" design "${ex[@]}" --min-gap 3 "$work/g.txt" "$work/g-s.txt" >"$work/o" 2>&1
check gap-rings 0 $?
contains gap-rings-thinned "$work/o" "zones with fewer pinholes than asked: 11 (zone 71: 231 of 250,"
contains gap-rings-passed "$work/o" "gap check: passed (least gap 3.0020 um, asked 3 um)"
"$sieve" design --json --keep-failed "${ex[@]}" --min-gap 3 "$work/g2.txt" "$work/g2-s.txt" >"$work/o" 2>&1
check gap-rings-keep-failed-passing 0 $?
contains gap-rings-json "$work/o" '"gap_check":"passed"'
contains gap-rings-json-least "$work/o" '"least_gap_um":3.002'
contains gap-rings-json-zones "$work/o" '{"zone":71,"asked":250,"placed":231}'
valid gap-rings-json-schema halvex-sieve-design "$work/o"
# The central pinhole at a ratio of 2 (half a pinhole asked: it rounded
# away) and beyond (as wide as zone 1).
while IFS='|' read -r ratio state line; do
  "$sieve" design --json --placement random --ratio "$ratio" "${ex[@]}" "$work/r.txt" "$work/r-s.txt" >"$work/o" 2>&1
  check "central-$ratio" 0 $?
  contains "central-$ratio-told" "$work/o" "\"central_pinhole\":\"$state\""
  valid "central-$ratio-schema" halvex-sieve-design "$work/o"
  contains "central-$ratio-written" <(head -1 "$work/r.txt") "$line"
done <<ROWS
1.99|kept|0.000 0.000 98.5427
2|kept|0.000 0.000 99.0379
2.5|clamped|0.000 0.000 99.0379
ROWS
# The aperture of the summary is that of the pinholes written: with
# --min-diameter 10 the outer zones are dropped, and D is twice the farthest
# edge of the list, not the last zone's diameter.
"$sieve" design --json "${ex[@]}" --min-diameter 10 "$work/m.txt" "$work/m-s.txt" >"$work/o" 2>&1
check aperture-placed 0 $?
told=$(grep -o '"aperture_diameter_um":[0-9.e+-]*' "$work/o" | cut -d: -f2)
edge=$(awk '{ e = sqrt($1 * $1 + $2 * $2) + $3; if (e > m) m = e } END { printf "%.17g", 2 * m }' "$work/m.txt")
if awk -v a="$told" -v b="$edge" 'BEGIN { d = a - b; exit !(a < 1500 && (d < 0 ? -d : d) <= 1e-12 * b) }'; then
  echo "ok: the aperture is the written pinholes' ($told um)"
else
  echo "FAIL: the summary's aperture $told um, the written pinholes' $edge um"; failures=$((failures + 1))
fi
# The absolute figures in --json: the peak and the efficiency against the
# zone plate's (an ideal one puts about 8.5 % within its dark ring), the
# spot, the bandwidth, and the focus at f/2 that rings 1.5 zones wide make,
# warned of on standard error; a higher threshold leaves it unwarned.
field() { grep -o "\"$2\":[^,}]*" "$1" | head -1 | cut -d: -f2; }
within() {  # within NAME VALUE LOW HIGH
  if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v != "" && v + 0 >= lo && v + 0 <= hi) }'; then
    echo "ok: $1 ($2)"
  else
    echo "FAIL: $1: $2 not within $3 to $4"
    failures=$((failures + 1))
  fi
}
# The design's focal spot and bandwidth are those check finds for its list:
# the field's first dark ring (about 5.96 um), not 1.22 lambda f / D (5.47).
"$sieve" design --json --wavelength 0.6328 --focal 5000 --zones 40 "$work/sp.txt" "$work/sp-s.txt" >"$work/dj" 2>&1
check design-spot 0 $?
"$sieve" check --json "$work/sp.txt" --wavelength 0.6328 --focal 5000 >"$work/cj" 2>/dev/null
contains design-spot-from-field "$work/dj" '"focal_spot_from":"field"'
designSpot=$(field "$work/dj" focal_spot_um) checkSpot=$(field "$work/cj" dark_ring_radius_um)
within design-spot-is-checks "$designSpot" "$(awk -v c="$checkSpot" 'BEGIN { print 0.995 * c }')" \
  "$(awk -v c="$checkSpot" 'BEGIN { print 1.005 * c }')"
within design-spot-not-airy "$designSpot" 5.7 6.2
# The same aperture, to the float precision check reads the list with.
near() { awk -v c="$1" -v k="$2" 'BEGIN { printf "%.17g", c * k }'; }
for name in bandwidth depth_of_focus_um aperture_diameter_um; do
  c=$(field "$work/cj" $name)
  within "design-$name-is-checks" "$(field "$work/dj" $name)" "$(near "$c" 0.99999)" "$(near "$c" 1.00001)"
done
"$sieve" check --json "$work/c.txt" --wavelength 0.6328 --focal 5000 >"$work/fj" 2>"$work/fe"
check focus-figures-json 0 $?
valid focus-figures-json-schema halvex-sieve-check "$work/fj"
within peak-over-incident "$(field "$work/fj" peak_intensity_over_incident)" 150 300
within focal-efficiency "$(field "$work/fj" focal_efficiency)" 0.005 0.03
within zone-plate-efficiency "$(grep -o '"zone_plate":.*' "$work/fj" | grep -o '"focal_efficiency":[^,}]*' | cut -d: -f2)" 0.08 0.095
within peak-over-zone-plate "$(field "$work/fj" peak_over_zone_plate)" 0.05 0.3
within spot-fwhm "$(field "$work/fj" fwhm_um)" 4 6
within spot-dark-ring "$(field "$work/fj" dark_ring_radius_um)" 5 7
within bandwidth "$(field "$work/fj" bandwidth)" 0.02 0.03
contains half-focus-named "$work/fj" '"order":2,"relative_intensity":0.'
contains half-focus-warned "$work/fe" "warning: on-axis foci other than f"
contains half-focus-warning-json "$work/fj" '"foci_warning":"on-axis foci'
"$sieve" check --json "$work/c.txt" --wavelength 0.6328 --focal 5000 --foci-threshold 0.9 >"$work/fj" 2>"$work/fe"
check foci-threshold-high 0 $?
contains foci-threshold-high-no-warning "$work/fj" '"foci_warning":null'
if [ -s "$work/fe" ]; then echo "FAIL: foci-threshold-high-quiet: $(cat "$work/fe")"; failures=$((failures + 1)); fi
"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 >"$work/o" 2>/dev/null
contains focus-figures-text "$work/o" "# efficiency: "
contains focus-figures-text-spot "$work/o" "# spot: FWHM "
contains focus-figures-text-bandwidth "$work/o" "# bandwidth: about 1/N"

# - as the list: design writes it to standard output and the summary to
# standard error; check reads it from standard input, a file or a pipe.
same() {  # same NAME FILE FILE
  if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAIL: $1: $2 and $3 differ"; failures=$((failures + 1)); fi
}
mkdir "$work/dash"
(cd "$work/dash" && "$sieve" design --wavelength 0.6328 --focal 5000 --zones 40 - s.txt >"$work/dash.txt" 2>"$work/o")
check design-to-stdout 0 $?
same design-list-on-stdout "$work/dash.txt" "$work/c2.txt"
contains design-to-stdout-summary "$work/o" "pinholes: 1385"
holds design-to-stdout-no-file-named-dash "$work/dash" s.txt
(cd "$work/dash" && "$sieve" design --json --wavelength 0.6328 --focal 5000 --zones 40 - s.txt 2>"$work/o" >/dev/null)
contains design-to-stdout-json "$work/o" '"zones":40'
valid design-to-stdout-json-schema halvex-sieve-design "$work/o"
peak() { tail -1 "$1" | sed 's/; [0-9.]* s$//'; }
"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 >"$work/o" 2>&1
peak "$work/o" >"$work/from-file"
head -n -1 "$work/o" >"$work/curve-from-file"
# Standard input is read whole, a file in pieces: the same curve.
"$sieve" check - --wavelength 0.6328 --focal 5000 <"$work/c.txt" >"$work/o" 2>&1
check check-stdin-file 0 $?
same check-stdin-file-peak <(peak "$work/o") "$work/from-file"
same check-stdin-file-curve <(head -n -1 "$work/o") "$work/curve-from-file"
# shellcheck disable=SC2002  # a pipe, not a file
cat "$work/c.txt" | "$sieve" check - --wavelength 0.6328 --focal 5000 >"$work/o" 2>&1
check check-stdin-pipe 0 $?
same check-stdin-pipe-peak <(peak "$work/o") "$work/from-file"
"$sieve" check - --wavelength 0.6328 --focal 5000 --fidelity "$work/f.csv" <"$work/c.txt" >"$work/o" 2>&1
check check-stdin-fidelity 0 $?
"$sieve" check "$work/c.txt" --wavelength 0.6328 --focal 5000 --fidelity - <"$work/f.csv" >"$work/o" 2>&1
check check-fidelity-stdin 0 $?

# With --json a failure is one object where the summary would have gone.
"$sieve" check --json "$work/empty.txt" --wavelength 0.6328 --focal 5000 >"$work/o" 2>/dev/null
check check-json-failure 1 $?
contains check-json-failure-object "$work/o" '"command":"check","outcome":"failed","error":{"code":"circle-list-no-discs","message":"the circle list '
valid check-json-failure-schema halvex-sieve-check "$work/o"
(cd "$work/dash" && "$sieve" design --json --wavelength 0.6328 --focal 5000 --zones 1000 --ratio 0.001 --max-memory 64 - s2.txt \
  >"$work/dash-out" 2>"$work/o")
check design-json-failure 1 $?
contains design-json-failure-object "$work/o" '"command":"design","outcome":"failed","error":{"code":"sieve-too-large","message":"zone '
valid design-json-failure-schema halvex-sieve-design <(grep '^{' "$work/o")
same design-json-failure-no-list "$work/dash-out" "$work/empty.txt"
holds design-json-failure-wrote-nothing "$work/dash" s.txt

# Standard output that takes nothing (a full device, a pipe whose reader
# is gone) is a failure, told.
mkdir "$work/out"
mkfifo "$work/out/unread"
exec 3<>"$work/out/unread" 4>"$work/out/unread" 3<&-
while IFS='|' read -r name args; do
  for sink in full pipe; do
    if [ $sink = full ]; then
      # shellcheck disable=SC2086
      (cd "$work/out" && "$sieve" $args >/dev/full 2>"$work/o")
    else
      # shellcheck disable=SC2086
      (cd "$work/out" && "$sieve" $args >&4 2>"$work/o")
    fi
    check "$name-stdout-$sink" 1 $?
    contains "$name-stdout-$sink-told" "$work/o" "cannot write to standard output"
  done
done <<ROWS
design-summary|design --wavelength 0.6328 --focal 5000 --zones 40 x.txt y.txt
design-json|design --json --wavelength 0.6328 --focal 5000 --zones 40 x.txt y.txt
design-list|design --wavelength 0.6328 --focal 5000 --zones 40 - y.txt
check-table|check $work/c.txt --wavelength 0.6328 --focal 5000
check-json|check --json $work/c.txt --wavelength 0.6328 --focal 5000
ROWS
exec 4>&-

# Past the file size limit the write fails, is told, and leaves no
# temporary file.
mkdir "$work/limit"
(ulimit -f 1; cd "$work/limit" && "$sieve" design --wavelength 0.6328 --focal 5000 --zones 40 c.txt s.txt >"$work/o" 2>&1)
check file-size-limit 1 $?
contains file-size-limit-told "$work/o" "File too large"
holds file-size-limit-left-nothing "$work/limit"

# A stop that arrives while the list is written to a slow reader lets the
# write finish: the reader gets the whole list (more than a pipe holds, so
# that the writer waits for the reader), and no temporary is left.
big=(--quiet --wavelength 0.6328 --focal 5000 --zones 200)
"$sieve" design "${big[@]}" "$work/big.txt" "$work/big-settings.txt" >/dev/null
mkdir "$work/slow"
mkfifo "$work/slow/pipe"
(cd "$work/slow" && exec "$sieve" design "${big[@]}" - s.txt >pipe 2>"$work/o") &
pid=$!
exec 5<"$work/slow/pipe"
dd bs=1 count=1 <&5 >"$work/slow-got" 2>/dev/null  # the list has begun, and waits for room
kill -TERM "$pid"
cat <&5 >>"$work/slow-got"
exec 5<&-
wait "$pid"
check stop-while-writing 0 $?
same stop-while-writing-list-whole "$work/slow-got" "$work/big.txt"
same stop-while-writing-settings "$work/slow/s.txt" "$work/big-settings.txt"
holds stop-while-writing-no-temporary "$work/slow" pipe s.txt

# Fewer table threads than asked when their tables would not fit; said so.
printf '1500 0 1\n' >"$work/wide.txt"
"$sieve" check --json "$work/wide.txt" --wavelength 0.6328 --focal 5000 --range 0.99 --threads 64 --max-memory 40 \
  >"$work/o" 2>"$work/e"
contains fewer-table-threads "$work/e" "4 of the 64 threads asked"
contains fewer-table-threads-json "$work/o" '"table_threads":4'

# Memory that runs out all the same is told as such, and nothing is
# written. (A sanitizer's allocator wants more address space than the
# limit leaves it.)
if ldd "$sieve" 2>/dev/null | grep -qE 'lib[at]san'; then
  echo "ok: out-of-memory runs skipped under a sanitizer"
else
  mkdir "$work/oom"
  # A random zone of 20 million pinholes: within the bound, beyond the limit.
  (ulimit -v 200000; cd "$work/oom" && "$sieve" design --placement random --wavelength 0.6328 --focal 200000 --zones 3 \
    --ratio 0.001 --max-memory 4096 c.txt s.txt >"$work/o" 2>&1)
  check design-out-of-memory 1 $?
  contains design-out-of-memory-told "$work/o" "out of memory"
  holds design-out-of-memory-wrote-nothing "$work/oom"
  (ulimit -v 2000000; "$sieve" check "$work/far.txt" --wavelength 0.6328 --focal 5000 --max-memory 1048576 >"$work/o" 2>&1)
  check check-out-of-memory 1 $?
  contains check-out-of-memory-told "$work/o" "out of memory"
fi

finish
