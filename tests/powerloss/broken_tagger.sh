#!/usr/bin/env bash
# A tagger that writes in the wrong order, for the power-loss pass to catch:
# it removes the first file before writing it again, and cuts every other
# one to the tag before appending the content, flushing in between; a crash
# at such a flush leaves a file missing or without its content.
#   broken_tagger.sh LIST
set -euo pipefail
keep=$(mktemp)
trap 'rm -f "$keep"' EXIT
first=1
while IFS=$'\r' read -r pattern _; do
  [ -n "$pattern" ] || continue
  for name in $pattern; do
    cp -- "$name" "$keep"
    if [ $first -eq 1 ]; then
      rm -- "$name"
      sync -f .
      first=0
    fi
    printf '%%AO' >"$name"
    sync -- "$name"
    cat -- "$keep" >>"$name"
    sync -- "$name"
  done
done <"$1"
