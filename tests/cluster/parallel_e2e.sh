#!/usr/bin/env bash
# The bundled example rendered in 4 shards through GNU parallel on this
# machine (examples/cluster/parallel.sh: the shards, then merge and verify)
# gives the same tiles, byte for byte and of the same names, as a whole run,
# and a folder that verify passes; merge found all 4 shards and left the run
# manifest.
#
# Usage: parallel_e2e.sh BUILD_BIN_DIR
# Installs GNU parallel (Debian package parallel) when missing, which needs
# root or sudo without a password.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_BIN_DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/cluster/common.sh"
shards=4

[ -x "$bin/halvex-tiles" ] || fail "no halvex-tiles in $bin"
need_package parallel || { echo "SKIP: GNU parallel is missing and cannot be installed"; exit 77; }

scratch=$(mktemp -d)
finish() {
  if [ $? -eq 0 ]; then rm -rf "$scratch"; else echo "kept for a look: $scratch" >&2; fi
}
trap finish EXIT

circles=$root/examples/sieve.txt settings=$root/examples/sieve-settings.txt

t=$(now)
HALVEX_TILES=$bin/halvex-tiles "$root/examples/cluster/parallel.sh" \
  "$shards" "$circles" "$settings" "$scratch/sharded/sieve.bmp" ||
  fail "parallel.sh returned $?"
sharded_time=$(since "$t")

against_whole_run  # sets whole_time

echo "timings: $shards shards through parallel (with merge and verify) $sharded_time s, whole run $whole_time s"
echo "PASS: $shards parallel shards give the whole run's tiles"
