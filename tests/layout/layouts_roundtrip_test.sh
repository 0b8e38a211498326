#!/usr/bin/env bash
# Layouts to and from the tools of the field. KLayout writes seeded random
# discs as GDSII, OASIS and DXF, flat and as placements and arrays of cells;
# halvex-tiles reads them into tiles byte for byte those of the text list of
# the same discs (a whole run, shards merged, verify --against). The other
# way: the designer's GDSII, OASIS and DXF files, read by KLayout (and the
# DXF by ezdxf), give back the designed discs.
# Usage: layouts_roundtrip_test.sh HALVEX_TILES HALVEX_SIEVE
set -u
tiles=$(realpath "$1")
sieve=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/../support/checks.sh"

command -v klayout >/dev/null || { echo "FAIL: klayout is not installed (scripts/test installs it)"; exit 1; }
/usr/bin/python3 -c "import ezdxf" 2>/dev/null || { echo "FAIL: python3-ezdxf is not installed"; exit 1; }

# Every tile of folder $2 the same bytes as in folder $3.
same_tiles() {  # same_tiles NAME FOLDER_A FOLDER_B
  local n=0 bad=0
  for f in "$2"/*.bmp; do
    n=$((n + 1))
    cmp -s "$f" "$3/$(basename "$f")" || bad=$((bad + 1))
  done
  [ "$(ls "$3" | grep -c '\.bmp$')" = "$n" ] || bad=$((bad + 1))
  if [ "$n" -gt 0 ] && [ "$bad" -eq 0 ]; then echo "ok: $1 ($n tiles)"; else
    echo "FAIL: $1: $bad of $n tiles differ"; failures=$((failures + 1)); fi
}

printf '400 400 1 0.5 200 200\n200 8 2 2\n' >"$work/settings.txt"
for seed in 7 11; do
  w="$work/s$seed"
  mkdir -p "$w"
  timeout 300 klayout -b -r "$here/klayout_write.py" -rd out="$w" -rd seed=$seed >"$w/log" 2>&1
  check "klayout-writes-$seed" 0 $?
  "$tiles" --quiet "$w/discs.txt" "$work/settings.txt" "$w/flat-text.bmp"
  "$tiles" --quiet "$w/hier.txt" "$work/settings.txt" "$w/hier-text.bmp"
  for ext in gds oas dxf; do
    # The flat layout has a box on layer 2: refused whole, read with --layer 1.
    "$tiles" --quiet "$w/flat.$ext" "$work/settings.txt" "$w/refused-$ext.bmp" >"$w/o" 2>&1
    check "flat-$ext-box-refused-$seed" 1 $?
    contains "flat-$ext-box-named-$seed" "$w/o" "shapes that are not discs"
    [ ! -e "$w/refused-$ext" ] && echo "ok: nothing written for a refused $ext" ||
      { echo "FAIL: a refused $ext wrote tiles"; failures=$((failures + 1)); }
    layer=1
    [ "$ext" = dxf ] && layer=L1D0  # KLayout names a DXF layer by its number and datatype
    "$tiles" --quiet --layer $layer "$w/flat.$ext" "$work/settings.txt" "$w/flat-$ext.bmp" >"$w/o" 2>&1
    check "flat-$ext-read-$seed" 0 $?
    same_tiles "flat-$ext-tiles-$seed" "$w/flat-text" "$w/flat-$ext"
    "$tiles" --quiet "$w/hier.$ext" "$work/settings.txt" "$w/hier-$ext.bmp" >"$w/o" 2>&1
    check "hier-$ext-read-$seed" 0 $?
    same_tiles "hier-$ext-tiles-$seed" "$w/hier-text" "$w/hier-$ext"
  done
done

# The same file by its first bytes under another name, in shards merged, and
# verify --against with the run's layers.
w="$work/s7"
cp "$w/hier.oas" "$w/hier.layout"
for k in 1 2; do "$tiles" --quiet --jobs 1 --shard $k/2 "$w/hier.layout" "$work/settings.txt" "$w/shards.bmp"; done
"$tiles" merge "$w/shards" >"$w/o" 2>&1
check merge-of-sniffed-oasis 0 $?
same_tiles shards-of-oasis "$w/hier-text" "$w/shards"
contains manifest-names-oasis "$w/shards/halvex-run.json" '"format": "oasis"'
"$tiles" verify --quiet --against "$w/flat.gds" "$work/settings.txt" "$w/flat-gds"
check verify-against-gds-with-the-runs-layers 0 $?
contains manifest-keeps-layers "$w/flat-gds/halvex-run.json" '"layers": "1"'
"$tiles" --json --skip-non-circles "$w/flat.gds" "$work/settings.txt" "$w/skipped.bmp" >"$w/o" 2>"$w/err"
check skip-non-circles 0 $?
# KLayout writes the box as a four-vertex BOUNDARY.
contains skip-counted "$w/o" '"skipped":{"polygon not a circle":{"count":1'
valid skip-non-circles-json-schema halvex-tiles-run "$w/o"
valid skip-non-circles-manifest-schema halvex-run "$w/skipped/halvex-run.json"
same_tiles skipped-box-same-tiles "$w/flat-text" "$w/skipped"

# Shards that read the layout otherwise are not merged.
"$tiles" --quiet --jobs 1 --shard 1/2 --layer 1 "$w/flat.gds" "$work/settings.txt" "$w/mixed.bmp"
"$tiles" --quiet --jobs 1 --shard 2/2 --skip-non-circles "$w/flat.gds" "$work/settings.txt" "$w/mixed.bmp"
"$tiles" merge "$w/mixed" >"$w/o" 2>&1
check merge-of-shards-read-otherwise-refused 1 $?
contains merge-says-read-otherwise "$w/o" "read it otherwise"

# A drill file named .txt, read as Excellon when asked, and checked again
# the same way by verify --against.
printf 'M48\nMETRIC,TZ\nT1C0.010\nT2C0.004\n%%\nT1\nX0.Y0.\nX0.05Y0.02\nT2\nX-0.1Y0.1\nM30\n' >"$w/drill.txt"
printf '0 0 5\n50 20 5\n-100 100 2\n' >"$w/drill-discs.txt"
"$tiles" --quiet --input-format excellon "$w/drill.txt" "$work/settings.txt" "$w/drill.bmp"
check excellon-named-txt 0 $?
"$tiles" --quiet "$w/drill-discs.txt" "$work/settings.txt" "$w/drill-text.bmp"
same_tiles excellon-tiles "$w/drill-text" "$w/drill"
"$tiles" verify --quiet --against "$w/drill.txt" "$work/settings.txt" "$w/drill"
check verify-reads-the-runs-format 0 $?

# A layout drawn with KLayout's circle PCell: KLayout saves it with a hidden
# context cell that places each PCell variant at the origin; it draws
# nothing, and the tiles are those of the same discs flattened.
mkdir -p "$work/pcell"
timeout 120 klayout -b -r "$here/klayout_pcell.py" -rd out="$work/pcell" >"$work/pcell/log" 2>&1
check klayout-writes-pcells 0 $?
contains pcell-file-has-its-context-cell "$work/pcell/pcell.gds" '$$$CONTEXT_INFO$$$'
"$tiles" --quiet "$work/pcell/flat.gds" "$work/settings.txt" "$work/pcell/flat.bmp"
check pcell-flattened-read 0 $?
"$tiles" --json "$work/pcell/pcell.gds" "$work/settings.txt" "$work/pcell/pcell.bmp" >"$work/pcell/o" 2>/dev/null
check pcell-read 0 $?
contains pcell-discs-once "$work/pcell/o" '"top_cells":1,"discs":4.0,'
same_tiles pcell-tiles-as-flattened "$work/pcell/flat" "$work/pcell/pcell"

# The designer's files, read back by KLayout and ezdxf.
design=(--wavelength 0.6328 --focal 5000 --zones 20 --quiet)
"$sieve" design "${design[@]}" "$work/d.txt" "$work/d-settings.txt" >/dev/null
check design-text 0 $?
for fmt in gds oasis dxf csv; do
  "$sieve" design "${design[@]}" --format $fmt "$work/d.$fmt" "$work/d-settings-$fmt.txt" >/dev/null
  check "design-$fmt" 0 $?
  cmp -s "$work/d-settings.txt" "$work/d-settings-$fmt.txt" && echo "ok: $fmt settings as the text's" ||
    { echo "FAIL: $fmt settings differ"; failures=$((failures + 1)); }
  # And halvex-tiles reads it into the text list's tiles.
  "$tiles" --quiet "$work/d.$fmt" "$work/d-settings.txt" "$work/t-$fmt.bmp"
  [ -d "$work/t-text" ] || "$tiles" --quiet "$work/d.txt" "$work/d-settings.txt" "$work/t-text.bmp"
  same_tiles "design-$fmt-tiles" "$work/t-text" "$work/t-$fmt"
done
# Discs compared sorted: centres and radii (KLayout turns a DXF circle into
# a polygon on its 1 nm grid: half a nanometre apart at most).
compare() {  # compare NAME FILE TOLERANCE_UM
  /usr/bin/python3 - "$work/d.txt" "$2" "$3" <<'PY'
import sys
def load(p):
    return sorted(tuple(float(v) for v in l.split()) for l in open(p) if l.strip())
want, got, tol = load(sys.argv[1]), load(sys.argv[2]), float(sys.argv[3])
assert len(want) == len(got), (len(want), len(got))
worst = max(abs(a - b) for w, g in zip(want, got) for a, b in zip(w, g))
assert worst <= tol, worst
print(len(got), "discs within", worst, "um")
PY
  check "$1" 0 $?
}
for fmt in gds oasis dxf; do
  timeout 120 klayout -b -r "$here/klayout_read.py" -rd layout="$work/d.$fmt" -rd out="$work/back-$fmt.txt"
  tol=1e-9
  [ "$fmt" = dxf ] && tol=0.000501
  compare "klayout-reads-designed-$fmt" "$work/back-$fmt.txt" $tol
done
/usr/bin/python3 - "$work/d.dxf" "$work/ezdxf.txt" <<'PY'
import sys
import ezdxf
doc = ezdxf.readfile(sys.argv[1])
assert doc.header.get("$INSUNITS") == 13, doc.header.get("$INSUNITS")
with open(sys.argv[2], "w") as f:
    for c in doc.modelspace().query("CIRCLE"):
        f.write("%r %r %r\n" % (c.dxf.center.x, c.dxf.center.y, c.dxf.radius))
PY
check ezdxf-reads-designed-dxf 0 $?
compare ezdxf-gives-designed-discs "$work/ezdxf.txt" 1e-12
finish
