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

# The whole run of $circles and $settings into $scratch/whole/sieve, made
# once. Sets whole_time, its seconds.
whole_run() {
  [ ! -d "$scratch/whole/sieve" ] || return 0
  local t
  mkdir -p "$scratch/whole"
  t=$(now)
  "$bin/halvex-tiles" --quiet "$circles" "$settings" "$scratch/whole/sieve.bmp" || fail "the whole run returned $?"
  whole_time=$(since "$t")
}

# The sharded folder $1 ($scratch/sharded/sieve unless given) against a whole
# run of the same inputs into $scratch/whole/sieve: merged, the same tiles,
# and verified. Sets whole_time, the whole run's seconds.
against_whole_run() {
  local folder=${1:-$scratch/sharded/sieve}
  whole_run
  merged_folder "$folder"
  same_tiles "$scratch/whole/sieve" "$folder"
  "$bin/halvex-tiles" verify "$folder" || fail "verify of the sharded folder returned $?"
}

# Field $2 of the circle list in manifest $1, as written there (a string with
# its quotes); nothing when the field is missing.
circle_list_field() {
  awk -v key="\"$2\":" '
    /"circle_list": *\{/ { inside = 1; next }
    inside && /^ *\}/ { exit }
    inside && $1 == key { sub(/^[^:]*: */, ""); sub(/,$/, ""); print; exit }' "$1"
}

# Manifest $1 less what two runs of the same layout may differ in: the times,
# the render threads, and the circle list's path and where it was read from
# (its size and digest stay). The commas at the ends of the circle list's
# lines go too, as its last line is another when read_from is there.
comparable_manifest() {
  awk '
    /^ *"(started|finished|threads)":/ { next }
    /"circle_list": *\{/ { inside = 1; print; next }
    inside && /^ *\}/ { inside = 0 }
    inside && ($1 == "\"path\":" || $1 == "\"read_from\":") { next }
    inside { sub(/,$/, "") }
    { print }' "$1"
}

# Fails unless the merged folder $1 was rendered from the disc store $2: its
# manifest names $2 as the circle list, read from a disc store, and is
# otherwise the manifest of the whole run in $scratch/whole/sieve (the
# store's list is the text list: the same size and digest).
read_from_store() {
  local manifest=$1/halvex-run.json store=$2 field
  field=$(circle_list_field "$manifest" read_from)
  [ "$field" = '"disc store"' ] || fail "the circle list of $manifest was not read from a disc store (read_from: ${field:-none})"
  field=$(circle_list_field "$manifest" path)
  [ "$field" = "\"$store\"" ] || fail "the circle list of $manifest is $field, not the store $store"
  whole_run
  diff <(comparable_manifest "$scratch/whole/sieve/halvex-run.json") <(comparable_manifest "$manifest") >&2 ||
    fail "$manifest is not the whole run's manifest but for times, threads and the circle list's path"
  echo "read from the disc store $store; otherwise the whole run's manifest"
}

# Fails unless folder $1 is all that its parent holds: the disc store beside
# it was removed, and neither a temporary of prepare nor anything else was left.
alone_in_parent() {
  local left
  left=$(find "$(dirname -- "$1")" -mindepth 1 -maxdepth 1 ! -path "$1" -printf '%f ')
  [ -z "$left" ] || fail "left beside $1: $left"
}

# Fails unless file $1 is a disc store (its first bytes, as halvex-tiles tells one).
disc_store() {
  [ -f "$1" ] || fail "no disc store $1"
  cmp -s -n 8 -- "$1" <(printf HXSTORE1) || fail "$1 is not a disc store"
}
