#!/usr/bin/env bash
# halvex-sieve from the command line: a design handed to halvex-tiles, the
# tiles verified, the focus found at f, and bad options refused.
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
cmp -s "$work/c.txt" "$work/c2.txt" && echo "ok: same list twice" || { echo "FAIL: the same design differs"; failures=$((failures + 1)); }

"$tiles" --quiet --fidelity "$work/f.csv" "$work/c.txt" "$work/s.txt" "$work/t.bmp" >"$work/o" 2>&1
check tiled 0 $?
"$tiles" verify "$work/t" >"$work/o" 2>&1
check verified 0 $?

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

"$sieve" design --wavelength 0 --focal 5000 --zones 4 "$work/x.txt" "$work/y.txt" >"$work/o" 2>&1
check bad-wavelength 2 $?
contains bad-wavelength-named "$work/o" "--wavelength"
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

finish
