#!/usr/bin/env bash
# The bundled example rendered in 4 shards through GNU parallel on this
# machine (examples/cluster/parallel.sh: prepare, the shards, then merge and
# verify) gives the same tiles, byte for byte and of the same names, as a
# whole run, and a folder that verify passes; merge found all 4 shards and
# left the run manifest. halvex-tiles ran prepare once, then the 4 shards,
# then merge and verify; the shards read the disc store prepare made beside
# the folder: the manifest names it as the circle list, read from a disc
# store, and is otherwise the whole run's; the store is gone afterwards, and
# nothing else is left beside the folder. With HALVEX_KEEP_STORE=1 the store
# stays; given as the circle list, a store is read as it is (no prepare) and
# left as it was. When prepare fails, parallel.sh exits non-zero and says so,
# and halvex-tiles ran nothing after it.
#
# Usage: parallel_e2e.sh BUILD_BIN_DIR
# Installs GNU parallel (Debian package parallel) when missing, which needs
# root or sudo without a password.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_BIN_DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)
# Physical paths: parallel.sh passes its paths on resolved, and the manifest
# records them so.
root=$(cd "$(dirname "$0")/../.." && pwd -P)
. "$root/tests/cluster/common.sh"
shards=4

[ -x "$bin/halvex-tiles" ] || fail "no halvex-tiles in $bin"
need_package parallel || { echo "SKIP: GNU parallel is missing and cannot be installed"; exit 77; }

unset HALVEX_KEEP_STORE
scratch=$(realpath "$(mktemp -d)")
finish() {
  if [ $? -eq 0 ]; then rm -rf "$scratch"; else echo "kept for a look: $scratch" >&2; fi
}
trap finish EXIT

circles=$root/examples/sieve.txt settings=$root/examples/sieve-settings.txt

# parallel.sh runs halvex-tiles through this, which notes each command in
# $scratch/calls (prepare, shard, merge or verify), a line each, in the order
# they started.
cat >"$scratch/halvex-tiles" <<EOF
#!/bin/sh
case \$1 in prepare | merge | verify) echo "\$1" ;; *) echo shard ;; esac >>"$scratch/calls"
exec "$bin/halvex-tiles" "\$@"
EOF
chmod +x "$scratch/halvex-tiles"
run_parallel() {  # CIRCLES OUTPUT, with the environment given before it
  : >"$scratch/calls"
  HALVEX_TILES=$scratch/halvex-tiles "$root/examples/cluster/parallel.sh" "$shards" "$1" "$settings" "$2"
}
# Fails unless the commands halvex-tiles ran in the last run were $@, in that order.
ran() {
  [ "$(cat "$scratch/calls")" = "$(printf '%s\n' "$@")" ] ||
    fail "halvex-tiles ran $(paste -sd ' ' "$scratch/calls"), not $*"
}
shard_calls=()
for ((k = 1; k <= shards; k++)); do shard_calls+=(shard); done

# From the text list: the store made, read by the shards, then removed.
t=$(now)
run_parallel "$circles" "$scratch/sharded/sieve.bmp" || fail "parallel.sh returned $?"
sharded_time=$(since "$t")
ran prepare "${shard_calls[@]}" merge verify
echo "prepare ran once, before the $shards shards, merge and verify"
against_whole_run  # sets whole_time
read_from_store "$scratch/sharded/sieve" "$scratch/sharded/sieve.store"
alone_in_parent "$scratch/sharded/sieve"
echo "the disc store was removed after the merge"

# Asked to keep it, the store stays.
HALVEX_KEEP_STORE=1 run_parallel "$circles" "$scratch/kept/sieve.bmp" ||
  fail "parallel.sh with HALVEX_KEEP_STORE=1 returned $?"
ran prepare "${shard_calls[@]}" merge verify
against_whole_run "$scratch/kept/sieve"
read_from_store "$scratch/kept/sieve" "$scratch/kept/sieve.store"
disc_store "$scratch/kept/sieve.store"
echo "HALVEX_KEEP_STORE=1 kept the disc store"

# A store given as the circle list: no store of its own, the given one read
# and left as it was.
cp -- "$scratch/kept/sieve.store" "$scratch/store-before"
run_parallel "$scratch/kept/sieve.store" "$scratch/given/sieve.bmp" || fail "parallel.sh from a store returned $?"
ran "${shard_calls[@]}" merge verify
against_whole_run "$scratch/given/sieve"
read_from_store "$scratch/given/sieve" "$scratch/kept/sieve.store"
alone_in_parent "$scratch/given/sieve"
cmp -- "$scratch/store-before" "$scratch/kept/sieve.store" || fail "the store given as the circle list changed"
echo "a store given as the circle list was read as it is and left alone"

# prepare fails (no circle list): no shard runs and the status says so.
status=0
run_parallel "$scratch/missing.txt" "$scratch/failed/sieve.bmp" 2>"$scratch/failed.err" || status=$?
cat "$scratch/failed.err"
[ "$status" -ne 0 ] || fail "parallel.sh returned 0 with no circle list"
grep -q "prepare failed" "$scratch/failed.err" || fail "parallel.sh did not say that prepare failed"
ran prepare
[ ! -e "$scratch/failed/sieve" ] || fail "the folder was made after prepare failed: $(ls -A "$scratch/failed/sieve")"
[ ! -e "$scratch/failed/sieve.store" ] || fail "a disc store was left after prepare failed"
echo "a failed prepare stopped parallel.sh (status $status) before any shard, merge or verify"

echo "timings: $shards shards through parallel (prepare, merge and verify included) $sharded_time s, whole run $whole_time s"
echo "PASS: $shards parallel shards read the prepared disc store and give the whole run's tiles; the store goes after the merge unless kept"
