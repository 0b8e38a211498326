#!/usr/bin/env bash
# Builds the Debian package with CPack, lists it, runs lintian on it (no
# error allowed), unpacks it into a scratch root and runs the tools from
# there. Its dependencies must be the Debian packages the executables link.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/halvex_*.deb)
[ -f "$deb" ] || fail "no .deb made"
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/bin/halvex-tiles ./usr/bin/halvex-sieve ./usr/share/man/man1/halvex-tiles.1.gz \
         ./usr/share/bash-completion/completions/halvex-tiles ./usr/share/doc/halvex/copyright \
         ./usr/share/halvex/cluster/parallel.sh; do
  grep -q " $f\$" "$work/contents" || fail "$f is not in the package"
done
# Owned by root, as a package's files are.
! awk '{print $2}' "$work/contents" | grep -v '^root/root$' | grep -q . || fail "files not owned by root"

# The dependencies were computed: the C++ runtime and the libraries linked.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libssl3 libpng16-16 libtiff6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
if grep -q ' ./usr/bin/halvex$' "$work/contents"; then
  grep -q "libqt6widgets6" <<<"$depends" || fail "Depends lacks libqt6widgets6"
fi

lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
! grep -q '^E: ' "$work/lintian" || fail "lintian reports errors"

dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/halvex-tiles" --version | grep -q "^halvex-tiles " || fail "halvex-tiles from the package does not run"
"$work/unpacked/usr/bin/halvex-sieve" --version | grep -q "^halvex-sieve " || fail "halvex-sieve from the package does not run"
echo "the package installs, its tools run, lintian reports no error"
