#!/usr/bin/env bash
# Merges the shards in a folder into a whole run (halvex-run.json, stale tiles
# removed), then verifies the folder. Meant to run after the array of
# slurm-array.sbatch, with --dependency=afterany:<array job id> so that it also
# runs when shards failed and names them. Given the disc store the shards read,
# it removes the store once the folder is merged and verifies.
#
# Usage:
#   sbatch --dependency=afterany:ARRAY_JOB_ID slurm-merge.sbatch FOLDER [STORE]
#
#   FOLDER        the folder the shards wrote into (OUTPUT less ".bmp")
#   STORE         a disc store to remove after a merge and verify that succeeded
#                 (submit-slurm.sh gives the one its prepare job made, unless told to
#                 keep it); when either fails the store stays, for the shards to be run
#                 again from it
#   HALVEX_TILES  (environment) the halvex-tiles to run; the one on PATH unless set
#
# Exit status: merge's when it fails (1 names the shards missing or failed), else verify's.
#SBATCH --job-name=halvex-merge
#SBATCH --output=halvex-merge-%j.out
#SBATCH --cpus-per-task=1
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: sbatch slurm-merge.sbatch FOLDER [STORE]" >&2
  exit 2
fi
folder=$1 store=${2:-}
halvex_tiles=${HALVEX_TILES:-halvex-tiles}
echo "merge on $(hostname): $folder"
"$halvex_tiles" merge "$folder"
"$halvex_tiles" verify "$folder"
# Verify reads neither the list nor the store, so the store has served; one
# that cannot be removed is said, and does not fail a merged folder.
if [ -n "$store" ]; then
  if rm -f -- "$store"; then
    echo "removed the disc store $store"
  else
    echo "slurm-merge.sbatch: could not remove the disc store $store" >&2
  fi
fi
