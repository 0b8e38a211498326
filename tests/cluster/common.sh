# shellcheck shell=bash
# Shared by the cluster end-to-end scripts (sourced, not run).

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }
# Seconds from $1 to now, to a hundredth.
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Installs a Debian package when it is missing (sudo when not root).
need_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
  echo "installing $1" >&2
  "${as_root[@]}" apt-get update -q >&2 &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$1" >&2
}

# The numbered tiles of folder $1, one name a line, sorted.
tile_names() {
  find "$1" -maxdepth 1 -type f -name '*.bmp' -printf '%f\n' | LC_ALL=C sort
}

# Fails unless folders $1 and $2 hold tiles of the same names, at least one,
# each the same bytes in both.
same_tiles() {
  local a=$1 b=$2 names
  names=$(tile_names "$a")
  [ -n "$names" ] || fail "no tiles in $a"
  [ "$names" = "$(tile_names "$b")" ] || {
    diff <(echo "$names") <(tile_names "$b") >&2 || true
    fail "the tiles of $a and $b have different names"
  }
  local name count=0
  while IFS= read -r name; do
    cmp -- "$a/$name" "$b/$name" || fail "$name differs"
    count=$((count + 1))
  done <<<"$names"
  echo "$count tiles, the same names and bytes"
}

# Fails unless folder $1 is a merged run: the run manifest there and no shard
# manifest left (merge removes them, and succeeds only when it found all N
# shards of one run).
merged_folder() {
  local folder=$1 left
  [ -f "$folder/halvex-run.json" ] || fail "no halvex-run.json in $folder"
  left=$(find "$folder" -maxdepth 1 -name 'halvex-shard-*.json' -printf '%f ')
  [ -z "$left" ] || fail "shard manifests left in $folder: $left"
}

# The sharded folder $scratch/sharded/sieve against a whole run of the same
# inputs into $scratch/whole/sieve: merged, the same tiles, and verified.
# Sets whole_time, the whole run's seconds.
against_whole_run() {
  local t
  mkdir -p "$scratch/whole"
  t=$(now)
  "$bin/halvex-tiles" --quiet "$circles" "$settings" "$scratch/whole/sieve.bmp" || fail "the whole run returned $?"
  whole_time=$(since "$t")
  merged_folder "$scratch/sharded/sieve"
  same_tiles "$scratch/whole/sieve" "$scratch/sharded/sieve"
  "$bin/halvex-tiles" verify "$scratch/sharded/sieve" || fail "verify of the sharded folder returned $?"
}
