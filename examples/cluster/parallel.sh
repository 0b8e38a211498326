#!/usr/bin/env bash
# Renders a layout in N shards with GNU parallel (Debian package `parallel`),
# on this machine or on several through ssh, then merges the shards into a
# whole run and verifies the folder.
#
# Usage:
#   parallel.sh N CIRCLES SETTINGS OUTPUT [more options for parallel ...]
#
#   N                 the number of shards
#   CIRCLES SETTINGS  the inputs, as for halvex-tiles
#   OUTPUT            as for halvex-tiles: the tiles go into OUTPUT less ".bmp"
#   options           passed to parallel before the command, e.g. --jobs 2, or
#                     --sshloginfile FILE to spread the shards over the machines listed there
#   HALVEX_TILES      (environment) the halvex-tiles to run; the one on PATH unless set
#   HALVEX_JOBS       (environment) render threads per shard, 1 unless set; parallel
#                     already runs as many shards at once as a machine has cores
#
# With --sshlogin or --sshloginfile the shards run on other machines, while
# merge and verify run here: the output folder must be on a file system every
# machine shares, and the inputs, the folder and halvex-tiles must be at the
# same paths on every machine (the paths are made absolute here and passed on
# as they are; HALVEX_TILES should then be an absolute path too).
#
# Every shard runs even when others fail (--halt never); merge then names the
# shards that are missing or failed. Exit status: 0 when the folder was merged
# and verifies; else merge's or verify's status.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 N CIRCLES SETTINGS OUTPUT [more options for parallel ...]" >&2
  exit 2
fi
n=$1 circles=$2 settings=$3 output=$4
shift 4
[[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "parallel.sh: N must be a whole number from 1, not \"$n\"" >&2; exit 2; }
halvex_tiles=${HALVEX_TILES:-halvex-tiles}
command -v parallel >/dev/null || { echo "parallel.sh: GNU parallel is not installed (Debian package parallel)" >&2; exit 2; }
command -v -- "$halvex_tiles" >/dev/null || { echo "parallel.sh: no $halvex_tiles (give HALVEX_TILES)" >&2; exit 2; }
[[ "$halvex_tiles" != */* ]] || halvex_tiles=$(realpath -- "$halvex_tiles")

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

# -q quotes every word of the command, so paths with spaces or shell
# characters reach halvex-tiles as they are, here and through ssh.
shards_status=0
parallel --will-cite --halt never -q "$@" \
  "$halvex_tiles" --quiet --jobs "${HALVEX_JOBS:-1}" --shard "{}/$n" "$circles" "$settings" "$output" \
  ::: $(seq "$n") || shards_status=$?
[ "$shards_status" -eq 0 ] || echo "parallel.sh: $shards_status shard(s) failed" >&2

status=0
"$halvex_tiles" merge "$folder" || status=$?
if [ "$status" -ne 0 ]; then
  echo "parallel.sh: merge failed (status $status)" >&2
  exit "$status"
fi
"$halvex_tiles" verify "$folder" || status=$?
[ "$status" -eq 0 ] || echo "parallel.sh: verify failed (status $status)" >&2
exit "$status"
