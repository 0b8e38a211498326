# The checks of the end-to-end scripts, sourced by them: each prints "ok: NAME"
# or "FAIL: NAME: why" and counts the failures; `finish` ends the script with
# the count.
failures=0
check() {  # check NAME EXPECTED_STATUS ACTUAL_STATUS
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: exit status $3, expected $2"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
contains() {  # contains NAME FILE TEXT
  if grep -qF -- "$3" "$2"; then echo "ok: $1"; else
    echo "FAIL: $1: '$3' not in:"; cat "$2"; failures=$((failures + 1)); fi
}
finish() {
  echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}
# The JSON schemas of docs/schema/ and their validator, beside these checks.
checks_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
valid() {  # valid NAME SCHEMA FILE: FILE (- for stdin) is one JSON document docs/schema/SCHEMA.schema.json takes
  local why
  if why=$(/usr/bin/python3 "$checks_dir/../schema/validate.py" "$checks_dir/../../docs/schema/$2.schema.json" "$3" 2>&1)
  then echo "ok: $1"; else echo "FAIL: $1: $why"; [ "$3" != - ] && head -c 2000 "$3" && echo; failures=$((failures + 1)); fi
}
