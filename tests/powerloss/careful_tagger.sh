#!/usr/bin/env bash
# A tagger in the order that survives a crash on any file system, for the
# power-loss pass to find nothing wrong with: the tagged copy is written and
# flushed under a new name and renamed over the file, and the former content
# is freed only once the directory that holds the rename is flushed.
#   careful_tagger.sh LIST
set -euo pipefail
while IFS=$'\r' read -r pattern _; do
  [ -n "$pattern" ] || continue
  for name in $pattern; do
    [ -f "$name" ] || continue
    ln -f -- "$name" FORMER.TMP
    { printf '%%AO'; cat -- "$name"; } >TAGGED.TMP
    sync -- TAGGED.TMP
    mv -f -- TAGGED.TMP "$name"
    sync .
    rm -- FORMER.TMP
  done
done <"$1"
