#!/usr/bin/env bash
# cmake --install into a fresh prefix gives a tree that works from its bin
# directory on PATH, from any directory, with no build tree in reach.
#   install_tree.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
. "$src/tests/packaging/job.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/fz-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
for f in bin/fenzulik bin/fzcmd share/man/man1/fenzulik.1.gz share/man/man1/fzcmd.1.gz \
  share/doc/fenzulik/README.md.gz share/doc/fenzulik/copyright share/doc/fenzulik/changelog.gz; do
  [ -f "$prefix/$f" ] || { echo "FAIL: $f was not installed" >&2; exit 1; }
done
# Lintian's overrides are for the package; a user's install has no use for them.
[ ! -e "$prefix/share/lintian" ] || { echo "FAIL: the install wrote share/lintian" >&2; exit 1; }
# The licence's text in the copyright file is LICENSE's, word for word.
licence_words() { tr -s ' \n' '\n\n' | grep -v '^\.\?$'; }
diff <(sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | licence_words) \
  <(awk '/^License: Expat$/ {n++} n == 2 && /^ / {print}' "$prefix/share/doc/fenzulik/copyright" | licence_words) >&2 ||
  { echo "FAIL: the installed copyright file does not carry LICENSE's terms" >&2; exit 1; }

run_job "$prefix/bin" "$work/job"
# The installed interpreter, started as a child for each command.
run_job "$prefix/bin" "$work/job-comspec" COMSPEC="$prefix/bin/fzcmd"
[ "$(env -i PATH="$prefix/bin:/usr/bin:/bin" fenzulik --version)" = "fenzulik $version" ] ||
  { echo "FAIL: the installed fenzulik is not version $version" >&2; exit 1; }
if command -v man >/dev/null; then
  MANPATH=$prefix/share/man man -w fenzulik | grep -qx "$prefix/share/man/man1/fenzulik.1.gz" ||
    { echo "FAIL: man does not find the installed fenzulik(1)" >&2; exit 1; }
fi
