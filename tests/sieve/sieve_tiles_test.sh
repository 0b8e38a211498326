#!/usr/bin/env bash
# halvex-sieve check --tiles: the curve of a coarse-pixel sieve's tiles
# against a direct Rayleigh-Sommerfeld sum over their white pixels (written
# apart, in tiles_focus_model.py); the same curve from the tiles in every
# format; and folders that cannot be read as the tiles of a completed run
# refused, saying what is wrong.
# Usage: sieve_tiles_test.sh HALVEX_SIEVE HALVEX_TILES
set -u
sieve=$1 tiles=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/../support/checks.sh"

# Six zones of random pinholes at 2 um pixels (4 to 19 px across), tiled in
# tiles of 16 px with margins of 3. The settings put the sieve's centre off
# the raster's middle and at (0.65, 0.45) of a pixel, so that a pixel read
# half a pixel off, or rows read from the wrong end, move it.
"$sieve" design --wavelength 0.6328 --focal 1000 --zones 6 --pixel 2 --placement random --seed 7 \
  "$work/c.txt" "$work/design-settings.txt" >"$work/o" 2>&1
check design 0 $?
printf '150 140 1 2 79.3 62.9\n16 3 2 2\n' >"$work/s.txt"
for format in bmp png tiff; do
  "$tiles" --quiet --format "$format" "$work/c.txt" "$work/s.txt" "$work/$format.bmp" >"$work/o" 2>&1
  check "tiled-$format" 0 $?
done
focus=(--wavelength 0.6328 --focal 1000 --points 41 --range 0.3)

"$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/bmp" --json >"$work/bmp.json" 2>"$work/o"
check tiles-json 0 $?
contains tiles-centre-told "$work/bmp.json" '"centre_in_pixel":[0.65'
contains tiles-kept-told "$work/bmp.json" '"kept_fraction":0.9'
valid tiles-json-schema halvex-sieve-check "$work/bmp.json"
valid tiles-manifest-schema halvex-run "$work/bmp/halvex-run.json"
/usr/bin/python3 "$here/tiles_focus_model.py" "$work/bmp" "$work/bmp.json" 0.6328 >"$work/o" 2>&1
check tiles-curve-is-the-direct-sum 0 $?
cat "$work/o"

# The same pixels in PNG and TIFF tiles give the same curve.
curve() { /usr/bin/python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(j["intensity"], j["tiles"]["peak_intensity"], j["tiles"]["white_pixels"])' "$1"; }
for format in png tiff; do
  "$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/$format" --json >"$work/$format.json" 2>"$work/o"
  check "tiles-json-$format" 0 $?
  valid "tiles-json-$format-schema" halvex-sieve-check "$work/$format.json"
  [ "$(curve "$work/bmp.json")" = "$(curve "$work/$format.json")" ] && echo "ok: $format tiles give the BMP's curve" ||
    { echo "FAIL: $format tiles give another curve than the BMP tiles"; failures=$((failures + 1)); }
done

# The text says whose the curve is, and what the ideal peak kept.
"$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/bmp" >"$work/o" 2>&1
check tiles-text 0 $?
contains tiles-text-whose "$work/o" "# the curve and the figures below are the tiles' in $work/bmp (pixel rule classic): 19 tiles read (6 blank)"
contains tiles-text-kept "$work/o" "of the ideal pinholes' peak"
contains tiles-text-centre "$work/o" "of a pixel (other)"
# With the sieve's centre on a pixel's corner.
printf '150 140 1 2 80 62\n16 3 2 2\n' >"$work/corner.txt"
"$tiles" --quiet "$work/c.txt" "$work/corner.txt" "$work/corner.bmp" >"$work/o" 2>&1
check tiled-corner 0 $?
"$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/corner" >"$work/o" 2>&1
check tiles-corner 0 $?
contains tiles-corner-told "$work/o" "the sieve's centre at (0.000, 0.000) of a pixel (corner)"

# --fidelity says it is an estimate, and cannot be given with --tiles.
"$tiles" --quiet --fidelity "$work/f.csv" "$work/c.txt" "$work/s.txt" "$work/fid.bmp" >"$work/o" 2>&1
check tiled-fidelity 0 $?
"$sieve" check "$work/c.txt" "${focus[@]}" --fidelity "$work/f.csv" --json >"$work/o" 2>&1
check fidelity-json 0 $?
contains fidelity-an-estimate "$work/o" '"rasterised_is_estimate":"each drawn pinhole as a disc of its pixels'
valid fidelity-json-schema halvex-sieve-check <(grep "^{" "$work/o")
"$sieve" check "$work/c.txt" "${focus[@]}" --fidelity "$work/f.csv" --tiles "$work/bmp" >"$work/o" 2>&1
check fidelity-and-tiles 2 $?

# Folders that are not the tiles of a completed run: a row is a name, what
# is done to a copy of the BMP folder, and what the message must say (byte
# 100 of tile 8 lies in its rows, and 0xAA is not what the run wrote there).
while IFS='|' read -r name spoil text; do
  rm -rf "$work/x"
  cp -r "$work/bmp" "$work/x"
  (cd "$work/x" && eval "$spoil")
  "$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/x" >"$work/o" 2>&1
  check "refused-$name" 1 $?
  contains "refused-$name-told" "$work/o" "the tiles in $work/x: $text"
  "$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/x" --json >"$work/o" 2>/dev/null
  contains "refused-$name-json" "$work/o" '"outcome":"failed","error":{"code":"'
  contains "refused-$name-json-told" "$work/o" "\"message\":\"the tiles in $work/x: $text"
  valid "refused-$name-json-schema" halvex-sieve-check "$work/o"
done <<'ROWS'
no-manifest|rm halvex-run.json|cannot read the run manifest
aborted|sed -i 's/"result": "completed"/"result": "aborted"/' halvex-run.json|the run did not complete: aborted
running|sed -i 's/"result": "completed"/"result": "running"/' halvex-run.json|the run manifest
missing-tile|rm 8.bmp|tile 8: missing
not-a-tile|printf 'not a tile\n' >8.bmp|tile 8: 11 bytes, the manifest says
changed-tile|printf '\252' >b && dd if=b of=8.bmp bs=1 seek=100 conv=notrunc 2>/dev/null && rm b|tile 8: its SHA-256 differs
tile-a-folder|rm 8.bmp && mkdir 8.bmp|tile 8: cannot be read (not a regular file
settings-edited|sed -i 's/"offset_x": 79.3[0-9]*/"offset_x": 80/' halvex-run.json|the run manifest
ROWS
# (the last row's folder) The offset edited in the manifest is named.
"$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/x" >"$work/o" 2>&1
contains settings-edited-named "$work/o" "halvex-run.json is not valid: settings.offset_x does not agree with inputs.settings.line1"
"$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/nowhere" >"$work/o" 2>&1
check refused-no-folder 2 $?

# The tiles must be of the list checked: another list (the same design with
# another seed) is refused, naming both digests, before any of the work;
# given whole on standard input as well. The run from a disc store records
# the digest of the list the store was made from, so that list passes.
"$sieve" design --wavelength 0.6328 --focal 1000 --zones 6 --pixel 2 --placement random --seed 8 \
  "$work/other.txt" "$work/other-settings.txt" >"$work/o" 2>&1
check other-design 0 $?
mine=$(sha256sum <"$work/c.txt" | cut -d' ' -f1)
theirs=$(sha256sum <"$work/other.txt" | cut -d' ' -f1)
"$sieve" check "$work/other.txt" "${focus[@]}" --tiles "$work/bmp" >"$work/o" 2>&1
check other-list-refused 1 $?
contains other-list-told "$work/o" "the tiles in $work/bmp: \"$work/other.txt\" is not the circle list these tiles were made from: its SHA-256 is $theirs, the run's manifest records $mine"
"$sieve" check "$work/other.txt" "${focus[@]}" --tiles "$work/bmp" --json >"$work/o" 2>/dev/null
check other-list-json 1 $?
contains other-list-json-code "$work/o" '"outcome":"failed","error":{"code":"tiles-of-other-list"'
valid other-list-json-schema halvex-sieve-check "$work/o"
"$sieve" check - "${focus[@]}" --tiles "$work/bmp" <"$work/other.txt" >"$work/o" 2>&1
check other-list-on-stdin-refused 1 $?
contains other-list-on-stdin-told "$work/o" "\"standard input\" is not the circle list these tiles were made from"
"$sieve" check - "${focus[@]}" --tiles "$work/bmp" <"$work/c.txt" >"$work/o" 2>&1
check own-list-on-stdin 0 $?
"$tiles" prepare "$work/c.txt" "$work/s.txt" "$work/c.store" >"$work/o" 2>&1
check prepared 0 $?
"$tiles" --quiet "$work/c.store" "$work/s.txt" "$work/stored.bmp" >"$work/o" 2>&1
check tiled-from-store 0 $?
"$sieve" check "$work/c.txt" "${focus[@]}" --tiles "$work/stored" >"$work/o" 2>&1
check store-run-of-the-list 0 $?
"$sieve" check "$work/other.txt" "${focus[@]}" --tiles "$work/stored" >"$work/o" 2>&1
check store-run-of-another-list 1 $?

finish
