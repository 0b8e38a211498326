#!/usr/bin/env bash
# Merges the shards in a folder into a whole run (halvex-run.json, stale tiles
# removed), then verifies the folder. Meant to run after the array of
# slurm-array.sbatch, with --dependency=afterany:<array job id> so that it also
# runs when shards failed and names them.
#
# Usage:
#   sbatch --dependency=afterany:ARRAY_JOB_ID slurm-merge.sbatch FOLDER
#
#   FOLDER        the folder the shards wrote into (OUTPUT less ".bmp")
#   HALVEX_TILES  (environment) the halvex-tiles to run; the one on PATH unless set
#
# Exit status: merge's when it fails (1 names the shards missing or failed), else verify's.
#SBATCH --job-name=halvex-merge
#SBATCH --output=halvex-merge-%j.out
#SBATCH --cpus-per-task=1
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: sbatch slurm-merge.sbatch FOLDER" >&2
  exit 2
fi
folder=$1
halvex_tiles=${HALVEX_TILES:-halvex-tiles}
echo "merge on $(hostname): $folder"
"$halvex_tiles" merge "$folder"
"$halvex_tiles" verify "$folder"
