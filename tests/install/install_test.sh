#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR) and checks the tree: the
# executables, the manual pages (rendered by man), the bash completion
# (loaded into bash, completing a subcommand and an option), the examples,
# recipes and documents, and, with the desktop program, its entry
# (desktop-file-validate without a remark), icons and document type
# (shared-mime-info's own database built from it).
# Usage: install_test.sh BUILD_DIR GUI(ON|OFF)
set -euo pipefail
build=$1 gui=${2:-ON}
for tool in man bash; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

files=(usr/bin/halvex-tiles usr/bin/halvex-sieve
       usr/share/man/man1/halvex-tiles.1.gz usr/share/man/man1/halvex-sieve.1.gz
       usr/share/bash-completion/completions/halvex-tiles usr/share/bash-completion/completions/halvex-sieve
       usr/share/halvex/examples/sieve.txt usr/share/halvex/examples/sieve-settings.txt
       usr/share/halvex/cluster/parallel.sh usr/share/halvex/cluster/slurm-array.sbatch
       usr/share/doc/halvex/README.md usr/share/doc/halvex/CHANGELOG.md usr/share/doc/halvex/LICENSE
       usr/share/doc/halvex/copyright usr/share/doc/halvex/changelog.Debian.gz)
if [ "$gui" = ON ]; then
  files+=(usr/bin/halvex usr/share/man/man1/halvex.1.gz usr/share/applications/halvex.desktop
          usr/share/icons/hicolor/scalable/apps/halvex.svg
          usr/share/icons/hicolor/scalable/mimetypes/application-x-halvex.svg
          usr/share/mime/packages/halvex.xml)
fi
for f in "${files[@]}"; do
  [ -e "$root/$f" ] || fail "$f not installed"
done
[ -x "$root/usr/share/halvex/cluster/parallel.sh" ] || fail "the parallel recipe is not executable"
"$root/usr/bin/halvex-tiles" --version | grep -q "^halvex-tiles " || fail "the installed halvex-tiles does not run"

# Every manual page renders, without a warning, and names its program.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>&1 >/dev/null) || fail "man -l $name failed"
  [ -z "$out" ] || fail "man -l $name warns: $out"
  MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep -q "^NAME" || fail "$name has no NAME section"
  MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "$name has no EXIT STATUS"
done

# The completion loads and completes a subcommand and an option's values.
completion=$root/usr/share/bash-completion/completions
complete_words() {  # SCRIPT FUNCTION WORD...: the completions of the last word
  local script=$1 function=$2
  shift 2
  bash --norc -c 'source "$1"; f=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); $f; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$script" "$function" "$@"
}
[ "$(complete_words "$completion/halvex-tiles" _halvex_tiles halvex-tiles mer)" = merge ] ||
  fail "halvex-tiles mer does not complete to merge"
[ "$(complete_words "$completion/halvex-tiles" _halvex_tiles halvex-tiles --pixel-r)" = --pixel-rule ] ||
  fail "halvex-tiles --pixel-r does not complete to --pixel-rule"
[ "$(complete_words "$completion/halvex-tiles" _halvex_tiles halvex-tiles verify --aga)" = --against ] ||
  fail "halvex-tiles verify --aga does not complete to --against"
[ "$(complete_words "$completion/halvex-tiles" _halvex_tiles halvex-tiles --format "" | tr '\n' ' ')" = "bmp png tiff " ] ||
  fail "halvex-tiles --format does not offer its formats"
[ "$(complete_words "$completion/halvex-sieve" _halvex_sieve halvex-sieve ch)" = check ] ||
  fail "halvex-sieve ch does not complete to check"
[ "$(complete_words "$completion/halvex-sieve" _halvex_sieve halvex-sieve design --apod)" = --apodisation ] ||
  fail "halvex-sieve design --apod does not complete to --apodisation"
# Files by extension: the circle list, not the picture.
scratch=$(mktemp -d)
touch "$scratch/holes.txt" "$scratch/holes.png"
got=$(cd "$scratch" && complete_words "$completion/halvex-tiles" _halvex_tiles halvex-tiles holes)
rm -rf "$scratch"
[ "$got" = holes.txt ] || fail "halvex-tiles holes completes to '$got', not holes.txt"
# And the completion is registered for its command when sourced.
bash --norc -c "source '$completion/halvex-tiles'; complete -p halvex-tiles" | grep -q _halvex_tiles ||
  fail "the completion does not register itself"

if [ "$gui" = ON ]; then
  command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is not installed"; exit 77; }
  command -v update-mime-database >/dev/null || { echo "SKIP: update-mime-database is not installed"; exit 77; }
  command -v xmllint >/dev/null || { echo "SKIP: xmllint is not installed"; exit 77; }
  entry=$root/usr/share/applications/halvex.desktop
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
  # The entry names the installed program and icon, and the document type.
  icon=$(sed -n 's/^Icon=//p' "$entry")
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -e "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon not installed"
  [ -x "$root/usr/bin/$exec_name" ] || fail "$exec_name not installed"
  grep -qx 'MimeType=application/x-halvex;' "$entry" || fail "the entry names no document type"
  # The type definition: well-formed, and shared-mime-info builds a
  # database from it that knows the type, its glob and its icon.
  xmllint --noout "$root/usr/share/mime/packages/halvex.xml" || fail "halvex.xml is not well-formed"
  out=$(update-mime-database -V "$root/usr/share/mime" 2>&1) || fail "update-mime-database: $out"
  ! grep -qi "warning\|error" <<<"$out" || fail "update-mime-database: $out"
  grep -q '^application/x-halvex:\*\.hlx$' "$root/usr/share/mime/globs" || fail "no *.hlx glob in the database"
  [ -e "$root/usr/share/mime/application/x-halvex.xml" ] || fail "the database has no application/x-halvex"
  grep -qx 'application/x-halvex:application-x-halvex' "$root/usr/share/mime/icons" || fail "the type has no icon"
fi
echo "installed tree: executables, manual pages, completion, examples, recipes and documents in place"
