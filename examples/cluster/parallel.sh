#!/usr/bin/env bash
# Renders a layout in N shards with GNU parallel (Debian package `parallel`),
# on this machine or on several through ssh, then merges the shards into a
# whole run and verifies the folder. The circle list is first sorted into a
# disc store beside the output folder (`halvex-tiles prepare`, here, once), so
# that each shard reads only its own render blocks instead of parsing the
# whole list; the store goes once the folder is merged and verifies.
#
# Usage:
#   parallel.sh N CIRCLES SETTINGS OUTPUT [more options for parallel ...]
#
#   N                 the number of shards
#   CIRCLES SETTINGS  the inputs, as for halvex-tiles; CIRCLES may be a disc store
#                     already, which the shards then read as it is (and which stays)
#   OUTPUT            as for halvex-tiles: the tiles go into OUTPUT less ".bmp", the
#                     disc store into that folder's name with ".store" (plates/sieve.bmp:
#                     plates/sieve/ and plates/sieve.store)
#   options           passed to parallel before the command, e.g. --jobs 2, or
#                     --sshloginfile FILE to spread the shards over the machines listed there
#   HALVEX_TILES      (environment) the halvex-tiles to run; the one on PATH unless set
#   HALVEX_JOBS       (environment) render threads per shard, 1 unless set; parallel
#                     already runs as many shards at once as a machine has cores
#   HALVEX_KEEP_STORE (environment) 1 (or anything but 0): keep the disc store after the
#                     merge, e.g. to render the same list with these settings again;
#                     removed once the folder is merged and verifies unless set
#
# With --sshlogin or --sshloginfile the shards run on other machines, while
# prepare, merge and verify run here: the output folder and the store must be
# on a file system every machine shares, and the inputs, the folder, the store
# and halvex-tiles must be at the same paths on every machine (the paths are
# made absolute here and passed on as they are; HALVEX_TILES should then be an
# absolute path too).
#
# When prepare fails no shard runs, and the exit status is prepare's. Every
# shard runs even when others fail (--halt never); merge then names the
# shards that are missing or failed, and the store stays, so that they can be
# run again from it (halvex-tiles --shard K/N STORE SETTINGS OUTPUT) before a
# merge. Exit status: 0 when the folder was merged and verifies; else
# prepare's, merge's or verify's status.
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

# The disc store: beside the folder, so on the file system the shards share
# with it, and named after it, so that one output has one store. A store
# given as CIRCLES (told by its first bytes, as halvex-tiles tells it) is
# read as it is and left alone.
store=$folder.store made_store=0
if cmp -s -n 8 -- "$circles" <(printf HXSTORE1); then
  store=$circles
else
  if [ "$store" = "$circles" ]; then
    echo "parallel.sh: the circle list $circles has the name of the disc store the shards would read; rename it or choose another OUTPUT" >&2
    exit 2
  fi
  status=0
  "$halvex_tiles" prepare "$circles" "$settings" "$store" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "parallel.sh: prepare failed (status $status): no disc store, so no shard ran" >&2
    exit "$status"
  fi
  made_store=1
fi

# -q quotes every word of the command, so paths with spaces or shell
# characters reach halvex-tiles as they are, here and through ssh.
shards_status=0
parallel --will-cite --halt never -q "$@" \
  "$halvex_tiles" --quiet --jobs "${HALVEX_JOBS:-1}" --shard "{}/$n" "$store" "$settings" "$output" \
  ::: $(seq "$n") || shards_status=$?
[ "$shards_status" -eq 0 ] || echo "parallel.sh: $shards_status shard(s) failed" >&2

status=0
"$halvex_tiles" merge "$folder" || status=$?
if [ "$status" -ne 0 ]; then
  echo "parallel.sh: merge failed (status $status)" >&2
  [ "$made_store" -eq 0 ] || echo "parallel.sh: the disc store stays: $store" >&2
  exit "$status"
fi
"$halvex_tiles" verify "$folder" || status=$?
if [ "$status" -ne 0 ]; then
  echo "parallel.sh: verify failed (status $status)" >&2
  [ "$made_store" -eq 0 ] || echo "parallel.sh: the disc store stays: $store" >&2
  exit "$status"
fi
# The tiles and the manifest no longer need the store (verify reads neither
# the list nor the store); a store that cannot be removed is said, not failed on.
if [ "$made_store" -eq 1 ] && [ "${HALVEX_KEEP_STORE:-0}" = 0 ]; then
  rm -f -- "$store" || echo "parallel.sh: could not remove the disc store $store" >&2
fi
exit 0
