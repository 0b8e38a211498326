#!/usr/bin/env bash
# One shard of a layout per task of a Slurm job array: task K of an array
# submitted as --array=1-N renders shard K of N into the folder a whole run
# would use (OUTPUT less ".bmp"), beside its shard manifest
# halvex-shard-K-of-N.json. After the whole array, `halvex-tiles merge FOLDER`
# writes the run's manifest (slurm-merge.sbatch does that). submit-slurm.sh
# submits both, after a job that sorts the circle list into a disc store
# (slurm-prepare.sbatch), and gives the tasks the store as CIRCLES: a task
# then reads only its own render blocks of it.
#
# Usage:
#   sbatch --array=1-N [--cpus-per-task=C] slurm-array.sbatch CIRCLES SETTINGS OUTPUT [N]
#
#   CIRCLES SETTINGS OUTPUT  as for halvex-tiles (CIRCLES a circle list or a disc store);
#                            the folder and the inputs must be ones every node sees, at
#                            the same paths (a shared file system)
#   N                        the number of shards; without it, the number of tasks in the
#                            array (SLURM_ARRAY_TASK_COUNT). Give it when the array is not
#                            all of 1-N, e.g. when shards that failed are submitted again
#                            with --array=2,5 (from the store submit-slurm.sh left, as the
#                            merge failed): their numbers stay those of N shards
#   HALVEX_TILES             (environment) the halvex-tiles to run; the one on PATH unless
#                            set. sbatch passes the environment of the submitting shell on
#                            to the job unless told otherwise (--export)
#
# Each task renders with as many threads as it has CPUs (--cpus-per-task, 1 unless given).
# The task's exit status is halvex-tiles's, so `sacct` and `squeue` show the shards that failed.
#SBATCH --job-name=halvex-shard
#SBATCH --output=halvex-shard-%A_%a.out
#SBATCH --cpus-per-task=1
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: sbatch --array=1-N slurm-array.sbatch CIRCLES SETTINGS OUTPUT [N]" >&2
  exit 2
fi
circles=$1 settings=$2 output=$3
k=${SLURM_ARRAY_TASK_ID:-}
n=${4:-${SLURM_ARRAY_TASK_COUNT:-}}
if [ -z "$k" ] || [ -z "$n" ]; then
  echo "slurm-array.sbatch: not a task of a job array (submit with sbatch --array=1-N)" >&2
  exit 2
fi
if ! [[ "$k" =~ ^[0-9]+$ && "$n" =~ ^[0-9]+$ ]] || [ "$k" -lt 1 ] || [ "$k" -gt "$n" ]; then
  echo "slurm-array.sbatch: task $k is not a shard of $n (the array must count from 1: --array=1-$n)" >&2
  exit 2
fi

halvex_tiles=${HALVEX_TILES:-halvex-tiles}
echo "shard $k/$n on $(hostname) with ${SLURM_CPUS_PER_TASK:-1} thread(s): $output"
exec "$halvex_tiles" --quiet --jobs "${SLURM_CPUS_PER_TASK:-1}" --shard "$k/$n" "$circles" "$settings" "$output"
