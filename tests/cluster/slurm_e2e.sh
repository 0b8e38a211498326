#!/usr/bin/env bash
# The bundled example rendered in 3 shards through a Slurm job array and its
# merge job (examples/cluster/submit-slurm.sh --wait, on a one-node cluster of
# scripts/slurm-local) gives the same tiles, byte for byte and of the same
# names, as a whole run, and a folder that verify passes: task K of the array
# rendered shard K, the merge job succeeded and left the run manifest.
#
# Usage: slurm_e2e.sh BUILD_BIN_DIR
# Needs root or sudo without a password: the cluster's daemons run as root and
# slurm-wlm and munge are installed when missing. CTest leaves it out for that reason.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_BIN_DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/cluster/common.sh"
shards=3

if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "SKIP: the cluster needs root or sudo without a password"
  exit 77
fi
[ -x "$bin/halvex-tiles" ] || fail "no halvex-tiles in $bin"

scratch=$(mktemp -d)
started=0
finish() {
  local status=$?
  if [ "$started" -eq 1 ]; then
    local t
    t=$(now)
    "$root/scripts/slurm-local" stop "$scratch/slurm" || true
    echo "cluster stop: $(since "$t") s"
  fi
  if [ "$status" -eq 0 ]; then
    rm -rf "$scratch"
  else
    local f
    for f in "$scratch"/logs/*.out; do
      [ -e "$f" ] || continue
      echo "----- $f" >&2
      cat "$f" >&2
    done
    echo "kept for a look: $scratch" >&2
  fi
}
trap finish EXIT

t=$(now)
conf_line=$("$root/scripts/slurm-local" start "$scratch/slurm")
started=1
eval "$conf_line"
start_time=$(since "$t")
echo "cluster start: $start_time s ($SLURM_CONF)"

circles=$root/examples/sieve.txt settings=$root/examples/sieve-settings.txt

t=$(now)
"$root/examples/cluster/submit-slurm.sh" --wait --log-dir "$scratch/logs" \
  "$shards" "$circles" "$settings" "$scratch/sharded/sieve.bmp" "$bin/halvex-tiles" >"$scratch/ids" ||
  fail "submit-slurm.sh --wait returned $?"
sharded_time=$(since "$t")
cat "$scratch/ids"
array_job=$(sed -n 's/^array_job=//p' "$scratch/ids")
[ -n "$array_job" ] || fail "submit-slurm.sh printed no array job id"

# Each array task rendered its own shard.
for ((k = 1; k <= shards; k++)); do
  grep -q "^shard $k/$shards " "$scratch/logs/halvex-shard-${array_job}_$k.out" ||
    fail "array task $k did not render shard $k/$shards"
done

against_whole_run  # sets whole_time

echo "timings: cluster start $start_time s, $shards shards through Slurm (submit to merged and verified) $sharded_time s, whole run $whole_time s"
echo "PASS: $shards Slurm shards give the whole run's tiles"
