#!/usr/bin/env bash
# Sorts the circle list of a layout into a disc store (halvex-tiles prepare),
# once, before the shards: each task of slurm-array.sbatch then reads its own
# render blocks from the store instead of parsing the whole list. submit-slurm.sh
# submits this job first and the array with --dependency=afterok:<this job>
# and --kill-on-invalid-dep=yes, so that when it fails the array and the merge
# job are cancelled instead of running.
#
# Usage:
#   sbatch slurm-prepare.sbatch CIRCLES SETTINGS STORE
#
#   CIRCLES SETTINGS  the inputs, as for halvex-tiles (a store serves the settings it
#                     was made for only)
#   STORE             the store to write, on a file system every node shares, at the
#                     same path; written under a temporary name and renamed into place
#   HALVEX_TILES      (environment) the halvex-tiles to run; the one on PATH unless set
#
# Exit status: prepare's.
#SBATCH --job-name=halvex-prepare
#SBATCH --output=halvex-prepare-%j.out
#SBATCH --cpus-per-task=1
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: sbatch slurm-prepare.sbatch CIRCLES SETTINGS STORE" >&2
  exit 2
fi
circles=$1 settings=$2 store=$3
halvex_tiles=${HALVEX_TILES:-halvex-tiles}
echo "prepare on $(hostname): $circles into $store"
status=0
"$halvex_tiles" prepare "$circles" "$settings" "$store" || status=$?
if [ "$status" -ne 0 ]; then
  echo "slurm-prepare.sbatch: prepare failed (status $status): no disc store, so the shards and the merge do not run" >&2
fi
exit "$status"
