#!/usr/bin/env bash
# Includes point down the layers: platform <- messages <- layout <- output <- cli, view;
# view <- app; layout, output <- sieve.
# A file may include its own layer and the layers below it, nothing above;
# the core layers never include Qt.
# Usage: layers_test.sh SRC_DIR
set -u
src=$1
failures=0
allowed() {  # allowed LAYER -> the layers it may include
  case $1 in
    platform) echo "platform" ;;
    messages) echo "platform messages" ;;
    layout) echo "platform messages layout" ;;
    output) echo "platform messages layout output" ;;
    cli) echo "platform messages layout output cli" ;;
    view) echo "platform messages layout output view" ;;
    app) echo "platform messages layout output view app" ;;
    sieve) echo "platform messages layout output sieve" ;;
  esac
}
for layer in platform messages layout output cli view app sieve; do
  ok=" $(allowed $layer) "
  while IFS=: read -r file _ line; do
    target=$(sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' <<<"$line")
    [ -z "$target" ] && continue
    if [[ "$ok" != *" $target "* ]]; then
      echo "FAIL: $file includes $target/ (a $layer file may include: $(allowed $layer))"
      failures=$((failures + 1))
    fi
  done < <(grep -rn '^#include "' "$src/$layer")
  if [ "$layer" != app ] && grep -rln '^#include <Q' "$src/$layer" >/dev/null; then
    echo "FAIL: $layer includes Qt: $(grep -rln '^#include <Q' "$src/$layer")"
    failures=$((failures + 1))
  fi
done
echo "$failures include(s) pointing up"
[ "$failures" -eq 0 ]
