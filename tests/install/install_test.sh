#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR) and checks what a desktop
# finds there: the program, the icons, and a desktop entry that
# desktop-file-validate accepts without a complaint.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
if ! command -v desktop-file-validate >/dev/null; then
  echo "SKIP: desktop-file-validate is not installed (Debian package desktop-file-utils)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/halvex usr/share/applications/halvex.desktop \
         usr/share/icons/hicolor/scalable/apps/halvex.svg \
         usr/share/icons/hicolor/scalable/mimetypes/application-x-halvex.svg; do
  [ -e "$root/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
entry=$root/usr/share/applications/halvex.desktop
out=$(desktop-file-validate "$entry" 2>&1) || { echo "FAIL: desktop-file-validate:"; echo "$out"; exit 1; }
if [ -n "$out" ]; then
  echo "FAIL: desktop-file-validate has remarks:"
  echo "$out"
  exit 1
fi
# The entry names the installed program and icon.
icon=$(sed -n 's/^Icon=//p' "$entry")
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -e "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || { echo "FAIL: icon $icon not installed"; exit 1; }
[ -x "$root/usr/bin/$exec_name" ] || { echo "FAIL: $exec_name not installed"; exit 1; }
echo "installed entry passes desktop-file-validate"
