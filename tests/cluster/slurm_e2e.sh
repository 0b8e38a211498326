#!/usr/bin/env bash
# The bundled example rendered in 3 shards through a Slurm prepare job, job
# array and merge job (examples/cluster/submit-slurm.sh --wait, on a one-node
# cluster of scripts/slurm-local) gives the same tiles, byte for byte and of
# the same names, as a whole run, and a folder that verify passes: the
# prepare job made the disc store before any task of the array started, task
# K of the array rendered shard K from that store (the manifest names it as
# the circle list, read from a disc store, and is otherwise the whole run's),
# the merge job succeeded, left the run manifest and removed the store, and
# nothing else is left beside the folder. With --keep-store the store stays.
# When the prepare job fails, submit-slurm.sh --wait exits non-zero naming
# it, and Slurm cancelled the array and the merge job: no shard ran.
#
# Usage: slurm_e2e.sh BUILD_BIN_DIR
# Needs root or sudo without a password: the cluster's daemons run as root and
# slurm-wlm and munge are installed when missing. CTest leaves it out for that reason.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_BIN_DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)
# Physical paths: submit-slurm.sh passes its paths on resolved, and the
# manifest records them so.
root=$(cd "$(dirname "$0")/../.." && pwd -P)
. "$root/tests/cluster/common.sh"
shards=3

if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "SKIP: the cluster needs root or sudo without a password"
  exit 77
fi
[ -x "$bin/halvex-tiles" ] || fail "no halvex-tiles in $bin"

unset HALVEX_KEEP_STORE
scratch=$(realpath "$(mktemp -d)")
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

# submit-slurm.sh --wait with N shards of CIRCLES and the settings into
# OUTPUT, with the options given after them first; the job ids it prints go
# to $scratch/ids, and prepare_job, array_job and merge_job are set from them.
submit() {  # CIRCLES OUTPUT [options for submit-slurm.sh ...]
  local circles=$1 output=$2
  shift 2
  local status=0
  "$root/examples/cluster/submit-slurm.sh" --wait --log-dir "$scratch/logs" "$@" \
    "$shards" "$circles" "$settings" "$output" "$bin/halvex-tiles" >"$scratch/ids" || status=$?
  cat "$scratch/ids"
  prepare_job=$(sed -n 's/^prepare_job=//p' "$scratch/ids")
  array_job=$(sed -n 's/^array_job=//p' "$scratch/ids")
  merge_job=$(sed -n 's/^merge_job=//p' "$scratch/ids")
  [ -n "$prepare_job" ] || fail "submit-slurm.sh printed no prepare job id"
  [ -n "$array_job" ] || fail "submit-slurm.sh printed no array job id"
  [ -n "$merge_job" ] || fail "submit-slurm.sh printed no merge job id"
  return "$status"
}

# Field $2 of job $1 as scontrol shows it, a line for each of the job's records
# (each task of an array that ran has its own).
job_field() {
  scontrol show job -o "$1" | sed -n "s/.* $2=\([^ ]*\).*/\1/p"
}

# Fails unless the prepare job $prepare_job completed, made the store $1 and
# ended before any task of the array $array_job started, each of which completed.
prepared_first() {
  local store=$1 ended started state
  [ "$(job_field "$prepare_job" JobState)" = COMPLETED ] || fail "prepare job $prepare_job did not complete"
  grep -qF "store $store (" "$scratch/logs/halvex-prepare-$prepare_job.out" ||
    fail "prepare job $prepare_job did not make the store $store"
  ended=$(job_field "$prepare_job" EndTime)
  [ "$(job_field "$array_job" JobState | sort -u)" = COMPLETED ] || fail "not every task of array $array_job completed"
  while IFS= read -r started; do
    # scontrol's times (2024-01-31T12:00:00) sort as they are written.
    [[ ! "$started" < "$ended" ]] || fail "a task of array $array_job started at $started, before prepare job $prepare_job ended at $ended"
  done < <(job_field "$array_job" StartTime)
  echo "prepare job $prepare_job made $store and ended at $ended, before the tasks of array $array_job started"
}

# Fails unless task K of the array $array_job rendered shard K.
shard_per_task() {
  local k
  for ((k = 1; k <= shards; k++)); do
    grep -q "^shard $k/$shards " "$scratch/logs/halvex-shard-${array_job}_$k.out" ||
      fail "array task $k did not render shard $k/$shards"
  done
}

# From the text list: the store made by the prepare job, read by the shards,
# removed by the merge job.
t=$(now)
submit "$circles" "$scratch/sharded/sieve.bmp" || fail "submit-slurm.sh --wait returned $?"
sharded_time=$(since "$t")
prepared_first "$scratch/sharded/sieve.store"
shard_per_task
against_whole_run  # sets whole_time
read_from_store "$scratch/sharded/sieve" "$scratch/sharded/sieve.store"
alone_in_parent "$scratch/sharded/sieve"
grep -qF "removed the disc store $scratch/sharded/sieve.store" "$scratch/logs/halvex-merge-$merge_job.out" ||
  fail "merge job $merge_job did not say it removed the store"
echo "merge job $merge_job removed the disc store"

# Asked to keep it, the store stays.
submit "$circles" "$scratch/kept/sieve.bmp" --keep-store || fail "submit-slurm.sh --wait --keep-store returned $?"
prepared_first "$scratch/kept/sieve.store"
shard_per_task
against_whole_run "$scratch/kept/sieve"
read_from_store "$scratch/kept/sieve" "$scratch/kept/sieve.store"
disc_store "$scratch/kept/sieve.store"
echo "--keep-store kept the disc store"

# The prepare job fails (no circle list): the array and the merge job never run.
status=0
submit "$scratch/missing.txt" "$scratch/failed/sieve.bmp" 2>"$scratch/failed.err" || status=$?
cat "$scratch/failed.err"
[ "$status" -ne 0 ] || fail "submit-slurm.sh --wait returned 0 with no circle list"
grep -q "prepare job $prepare_job: FAILED" "$scratch/failed.err" || fail "submit-slurm.sh --wait did not name the failed prepare job"
[ "$(job_field "$array_job" JobState | sort -u)" = CANCELLED ] || fail "array $array_job was not cancelled"
[ "$(job_field "$array_job" Reason | sort -u)" = DependencyNeverSatisfied ] || fail "array $array_job was not cancelled for its dependency"
[ "$(job_field "$merge_job" JobState)" = CANCELLED ] || fail "merge job $merge_job was not cancelled"
left=$(find "$scratch/logs" -name "halvex-shard-${array_job}_*.out" -o -name "halvex-merge-$merge_job.out")
[ -z "$left" ] || fail "jobs ran after the prepare job failed: $left"
[ ! -e "$scratch/failed/sieve" ] || fail "the folder was made after the prepare job failed"
[ ! -e "$scratch/failed/sieve.store" ] || fail "a disc store was left after the prepare job failed"
echo "a failed prepare job (submit-slurm.sh status $status) cancelled the array and the merge job before they ran"

echo "timings: cluster start $start_time s, $shards shards through Slurm (submit to prepared, merged and verified) $sharded_time s, whole run $whole_time s"
echo "PASS: $shards Slurm shards read the disc store the prepare job made and give the whole run's tiles; the store goes after the merge unless kept"
