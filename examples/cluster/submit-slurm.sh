#!/usr/bin/env bash
# Renders a layout on a Slurm cluster in N shards: submits a job that sorts
# the circle list into a disc store (slurm-prepare.sbatch: halvex-tiles
# prepare), a job array of N tasks that runs once it succeeded
# (slurm-array.sbatch, one shard each, reading its own render blocks of the
# store), and a merge job that runs after the whole array, whatever became of
# its tasks (slurm-merge.sbatch: merge, then verify, then the store removed),
# and prints the job ids. When the prepare job fails, Slurm cancels the array
# and the merge job (--kill-on-invalid-dep=yes): no shard runs.
#
# Usage:
#   submit-slurm.sh [--wait] [--cpus-per-task C] [--log-dir DIR] [--keep-store] N CIRCLES SETTINGS OUTPUT [HALVEX_TILES]
#
#   N                  the number of shards (array tasks 1-N)
#   CIRCLES SETTINGS   the inputs, as for halvex-tiles; CIRCLES may be a disc store
#                      already, which the shards then read as it is (no prepare job; it stays)
#   OUTPUT             as for halvex-tiles: the tiles go into OUTPUT less ".bmp", the disc
#                      store into that folder's name with ".store" (plates/sieve.bmp:
#                      plates/sieve/ and plates/sieve.store)
#   HALVEX_TILES       the halvex-tiles the jobs run; else $HALVEX_TILES; else the one on PATH
#   --wait             wait for the merge job to end and exit with its status
#                      (0: merged and verified; else what merge or verify returned, or
#                      what prepare returned when it failed)
#   --cpus-per-task C  CPUs, and so render threads, for each shard (1 unless given)
#   --log-dir DIR      where the jobs' output files go (halvex-prepare-<job>.out,
#                      halvex-shard-<array>_<task>.out, halvex-merge-<job>.out); the
#                      current folder unless given
#   --keep-store       keep the disc store after the merge (so does HALVEX_KEEP_STORE=1, or
#                      anything but 0, in the environment); else the merge job removes it
#                      once the folder is merged and verifies. It stays when merge or
#                      verify fails, for shards to be run again from it
#
# The jobs see the files at the paths given here (made absolute), so the
# inputs, the output folder and its store, the log folder and halvex-tiles
# must be on a file system every node shares, at the same paths. Other sbatch
# settings come from the environment as sbatch reads it (SBATCH_PARTITION,
# SBATCH_TIMELIMIT, SBATCH_ACCOUNT, ...).
#
# Prints:  prepare_job=<id> (unless CIRCLES is a store), array_job=<id> and
# merge_job=<id>, one a line.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: $0 [--wait] [--cpus-per-task C] [--log-dir DIR] [--keep-store] N CIRCLES SETTINGS OUTPUT [HALVEX_TILES]" >&2
  exit 2
}

wait_for_merge=0 cpus=1 log_dir=. keep_store=0
[ "${HALVEX_KEEP_STORE:-0}" = 0 ] || keep_store=1
args=()
while [ $# -gt 0 ]; do
  case $1 in
  --wait) wait_for_merge=1 ;;
  --cpus-per-task) [ $# -ge 2 ] || usage; cpus=$2; shift ;;
  --cpus-per-task=*) cpus=${1#*=} ;;
  --log-dir) [ $# -ge 2 ] || usage; log_dir=$2; shift ;;
  --log-dir=*) log_dir=${1#*=} ;;
  --keep-store) keep_store=1 ;;
  --) shift; args+=("$@"); break ;;
  -*) usage ;;
  *) args+=("$1") ;;
  esac
  shift
done
[ "${#args[@]}" -eq 4 ] || [ "${#args[@]}" -eq 5 ] || usage
n=${args[0]} circles=${args[1]} settings=${args[2]} output=${args[3]}
halvex_tiles=${args[4]:-${HALVEX_TILES:-halvex-tiles}}
[[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "submit-slurm.sh: N must be a whole number from 1, not \"$n\"" >&2; exit 2; }
[[ "$cpus" =~ ^[1-9][0-9]*$ ]] || { echo "submit-slurm.sh: --cpus-per-task must be a whole number from 1" >&2; exit 2; }

# halvex-tiles: the one named, or the one on PATH, by its absolute path.
if [[ "$halvex_tiles" == */* ]]; then
  halvex_tiles=$(realpath -- "$halvex_tiles")
else
  halvex_tiles=$(command -v -- "$halvex_tiles") ||
    { echo "submit-slurm.sh: no $halvex_tiles on PATH (give HALVEX_TILES)" >&2; exit 2; }
fi
[ -x "$halvex_tiles" ] || { echo "submit-slurm.sh: $halvex_tiles is not executable" >&2; exit 2; }

# The folder, as halvex-tiles names it: ".bmp" appended to an OUTPUT without
# extension, then the last four characters dropped.
name=${output##*/}
[[ "$name" == *.* ]] || output+=.bmp
circles=$(realpath -m -- "$circles")
settings=$(realpath -m -- "$settings")
output=$(realpath -m -- "$output")
folder=${output:0:${#output}-4}
# halvex-tiles makes the folder, not the folders above it.
mkdir -p -- "$(dirname -- "$output")"
mkdir -p -- "$log_dir"
log_dir=$(realpath -- "$log_dir")

# The disc store: beside the folder, so on the file system the jobs share
# with it, and named after it, so that one output has one store. A store
# given as CIRCLES (told by its first bytes, as halvex-tiles tells it) is
# read as it is and left alone.
store=$folder.store made_store=0
if cmp -s -n 8 -- "$circles" <(printf HXSTORE1); then
  store=$circles
elif [ "$store" = "$circles" ]; then
  echo "submit-slurm.sh: the circle list $circles has the name of the disc store the shards would read; rename it or choose another OUTPUT" >&2
  exit 2
else
  made_store=1
fi

export HALVEX_TILES=$halvex_tiles
# The array waits for the prepare job to succeed; should it fail, the
# dependency can never be met and Slurm cancels the array rather than leave it
# pending.
prepare_job="" array_after=()
if [ "$made_store" -eq 1 ]; then
  prepare_job=$(sbatch --parsable --output="$log_dir/halvex-prepare-%j.out" \
    "$here/slurm-prepare.sbatch" "$circles" "$settings" "$store")
  prepare_job=${prepare_job%%;*}  # --parsable gives "id;cluster" on multi-cluster set-ups
  echo "prepare_job=$prepare_job"
  array_after=(--kill-on-invalid-dep=yes --dependency="afterok:$prepare_job")
fi
array_job=$(sbatch --parsable --array="1-$n" --cpus-per-task="$cpus" "${array_after[@]}" \
  --output="$log_dir/halvex-shard-%A_%a.out" \
  "$here/slurm-array.sbatch" "$store" "$settings" "$output" "$n") || {
  status=$?
  # No shard would read the store and no merge job would remove it: the
  # prepare job goes too.
  [ -z "$prepare_job" ] || scancel "$prepare_job" || true
  echo "submit-slurm.sh: the array was not submitted (sbatch status $status)${prepare_job:+; prepare job $prepare_job cancelled}" >&2
  exit "$status"
}
array_job=${array_job%%;*}
echo "array_job=$array_job"
# The merge job waits on the prepare job as well: an array cancelled for its
# failure counts as ended, and the merge would run on no shards.
merge_after=(--dependency="afterany:$array_job")
[ -z "$prepare_job" ] ||
  merge_after=(--kill-on-invalid-dep=yes --dependency="afterok:$prepare_job,afterany:$array_job")
merge_args=("$folder")
[ "$made_store" -eq 0 ] || [ "$keep_store" -eq 1 ] || merge_args+=("$store")
merge_job=$(sbatch --parsable "${merge_after[@]}" \
  --output="$log_dir/halvex-merge-%j.out" \
  "$here/slurm-merge.sbatch" "${merge_args[@]}")
merge_job=${merge_job%%;*}
echo "merge_job=$merge_job"
[ "$wait_for_merge" -eq 1 ] || exit 0

# Sets state and exit_code to those of job $1, through scontrol (no
# accounting database is needed); a finished job stays known to the controller
# for MinJobAge (300 s unless configured), far longer than a poll. sacct
# answers when it is gone. Fails when neither knows the job.
job_state() {
  local line
  if line=$(scontrol show job -o "$1" 2>/dev/null) && [ -n "$line" ]; then
    state=$(sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' <<<"$line")
    exit_code=$(sed -n 's/.* ExitCode=\([0-9]*:[0-9]*\).*/\1/p' <<<"$line")
  elif command -v sacct >/dev/null && line=$(sacct -n -X -P -j "$1" -o State,ExitCode 2>/dev/null) &&
    [ -n "$line" ]; then
    state=${line%%|*} state=${state%% *} exit_code=${line#*|}
  else
    return 1
  fi
}

state="" exit_code=""
while :; do
  job_state "$merge_job" || {
    echo "submit-slurm.sh: merge job $merge_job is known neither to scontrol nor to sacct" >&2
    exit 1
  }
  case $state in
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_HOLD | REQUEUE_FED | RESIZING | \
    SIGNALING | STAGE_OUT | STOPPED | RESV_DEL_HOLD | "") sleep 2 ;;
  *) break ;;
  esac
done

# A merge job that did not complete because the prepare job failed (Slurm
# cancelled it with the array) has no log: the prepare job's says why.
if [ "$state" != COMPLETED ] && [ -n "$prepare_job" ]; then
  merge_state=$state merge_exit_code=$exit_code
  if job_state "$prepare_job" && [ "$state" != COMPLETED ]; then
    prepare_log=$log_dir/halvex-prepare-$prepare_job.out
    if [ -r "$prepare_log" ]; then
      echo "----- $prepare_log" >&2
      cat -- "$prepare_log" >&2
    fi
    echo "submit-slurm.sh: prepare job $prepare_job: $state, exit code ${exit_code:-unknown}; no disc store, so no shard ran (merge job $merge_job: $merge_state)" >&2
    status=${exit_code%%:*} signal=${exit_code##*:}
    if [ "${signal:-0}" != 0 ]; then exit $((128 + signal)); fi
    if [ -n "$status" ] && [ "$status" != 0 ]; then exit "$status"; fi
    exit 1
  fi
  state=$merge_state exit_code=$merge_exit_code
fi

merge_log=$log_dir/halvex-merge-$merge_job.out
if [ -r "$merge_log" ]; then
  echo "----- $merge_log" >&2
  cat -- "$merge_log" >&2
fi
status=${exit_code%%:*} signal=${exit_code##*:}
echo "merge job $merge_job: $state, exit code ${exit_code:-unknown}" >&2
if [ "${signal:-0}" != 0 ]; then exit $((128 + signal)); fi
if [ -n "$status" ] && [ "$status" != 0 ]; then exit "$status"; fi
[ "$state" = COMPLETED ] || exit 1
exit 0
