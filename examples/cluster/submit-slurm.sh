#!/usr/bin/env bash
# Renders a layout on a Slurm cluster in N shards: submits a job array of N
# tasks (slurm-array.sbatch, one shard each) and a merge job that runs after
# the whole array, whatever became of its tasks (slurm-merge.sbatch: merge,
# then verify), and prints both job ids.
#
# Usage:
#   submit-slurm.sh [--wait] [--cpus-per-task C] [--log-dir DIR] N CIRCLES SETTINGS OUTPUT [HALVEX_TILES]
#
#   N                  the number of shards (array tasks 1-N)
#   CIRCLES SETTINGS   the inputs, as for halvex-tiles
#   OUTPUT             as for halvex-tiles: the tiles go into OUTPUT less ".bmp"
#   HALVEX_TILES       the halvex-tiles the jobs run; else $HALVEX_TILES; else the one on PATH
#   --wait             wait for the merge job to end and exit with its status
#                      (0: merged and verified; else what merge or verify returned)
#   --cpus-per-task C  CPUs, and so render threads, for each shard (1 unless given)
#   --log-dir DIR      where the jobs' output files go (halvex-shard-<array>_<task>.out,
#                      halvex-merge-<job>.out); the current folder unless given
#
# The jobs see the files at the paths given here (made absolute), so the
# inputs, the output folder, the log folder and halvex-tiles must be on a file
# system every node shares, at the same paths. Other sbatch settings come from
# the environment as sbatch reads it (SBATCH_PARTITION, SBATCH_TIMELIMIT,
# SBATCH_ACCOUNT, ...).
#
# Prints:  array_job=<id>  and  merge_job=<id>, one a line.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: $0 [--wait] [--cpus-per-task C] [--log-dir DIR] N CIRCLES SETTINGS OUTPUT [HALVEX_TILES]" >&2
  exit 2
}

wait_for_merge=0 cpus=1 log_dir=.
args=()
while [ $# -gt 0 ]; do
  case $1 in
  --wait) wait_for_merge=1 ;;
  --cpus-per-task) [ $# -ge 2 ] || usage; cpus=$2; shift ;;
  --cpus-per-task=*) cpus=${1#*=} ;;
  --log-dir) [ $# -ge 2 ] || usage; log_dir=$2; shift ;;
  --log-dir=*) log_dir=${1#*=} ;;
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

export HALVEX_TILES=$halvex_tiles
array_job=$(sbatch --parsable --array="1-$n" --cpus-per-task="$cpus" \
  --output="$log_dir/halvex-shard-%A_%a.out" \
  "$here/slurm-array.sbatch" "$circles" "$settings" "$output" "$n")
array_job=${array_job%%;*}  # --parsable gives "id;cluster" on multi-cluster set-ups
echo "array_job=$array_job"
merge_job=$(sbatch --parsable --dependency="afterany:$array_job" \
  --output="$log_dir/halvex-merge-%j.out" \
  "$here/slurm-merge.sbatch" "$folder")
merge_job=${merge_job%%;*}
echo "merge_job=$merge_job"
[ "$wait_for_merge" -eq 1 ] || exit 0

# Waits for the merge job through scontrol (no accounting database is needed);
# a finished job stays known to the controller for MinJobAge (300 s unless
# configured), far longer than a poll. sacct answers when it is gone.
state="" exit_code=""
while :; do
  if line=$(scontrol show job -o "$merge_job" 2>/dev/null) && [ -n "$line" ]; then
    state=$(sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' <<<"$line")
    exit_code=$(sed -n 's/.* ExitCode=\([0-9]*:[0-9]*\).*/\1/p' <<<"$line")
  elif command -v sacct >/dev/null && line=$(sacct -n -X -P -j "$merge_job" -o State,ExitCode 2>/dev/null) &&
    [ -n "$line" ]; then
    state=${line%%|*} state=${state%% *} exit_code=${line#*|}
  else
    echo "submit-slurm.sh: merge job $merge_job is known neither to scontrol nor to sacct" >&2
    exit 1
  fi
  case $state in
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_HOLD | REQUEUE_FED | RESIZING | \
    SIGNALING | STAGE_OUT | STOPPED | RESV_DEL_HOLD | "") sleep 2 ;;
  *) break ;;
  esac
done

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
