#!/usr/bin/env bash
# scripts/run in a fresh copy of the sources builds only the two programs and
# their man pages, without looking for the test library, and shows the usage
# text; an install from that build tree then works.
#   run_fresh.sh SOURCE_DIR
set -euo pipefail
src=$1
command -v git >/dev/null && git -C "$src" rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "the sources are not a git checkout: no list of the files a fresh clone holds" >&2; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fz-fresh.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tracked files as they stand, as a clone with these changes would hold them.
mkdir "$work/src" "$work/job"
(cd "$src" && git ls-files -z | xargs -0 cp --parents -t "$work/src")
status=0
(cd "$work/job" && JOBS=4 bash "$work/src/scripts/run" >"$work/out" 2>"$work/err") || status=$?
[ $status -eq 0 ] || { cat "$work/err" >&2; fail "scripts/run ended with $status"; }
printf 'USAGE: fenzulik.exe < filename.dir > \r\n\r\n** filename.dir is a file that lists the names of the files\r\n** that you want to add %%AO.  (wildcards are acceptable)\r\n' >"$work/usage"
cmp -s "$work/out" "$work/usage" || { od -c "$work/out" | head >&2; fail "not the usage text"; }
grep -q '^\[100%\] Built target' "$work/err" || fail "no build progress on standard error"
cache=$work/src/build/CMakeCache.txt
grep -qx 'FZ_TESTS:BOOL=OFF' "$cache" || fail "the fresh build was configured with the tests"
! grep -q '^GTest_DIR' "$cache" || fail "the fresh build looked for GoogleTest"
for t in fenzulik_fast_tests fenzulik_slow_tests; do
  [ ! -e "$work/src/build/$t" ] || fail "the tests were built"
done
[ -z "$(ls -A "$work/job")" ] || fail "the usage run left files in its directory"
cmake --install "$work/src/build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install after scripts/run"; }
for f in bin/fenzulik bin/fzcmd share/man/man1/fenzulik.1.gz share/doc/fenzulik/changelog.gz; do
  [ -f "$work/prefix/$f" ] || fail "cmake --install after scripts/run did not install $f"
done
