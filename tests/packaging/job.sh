# Shared by the packaging tests: a small job run by an installed fenzulik.
#   run_job PROGRAM_DIR WORK_DIR [VAR=value...]
# Tags a.txt and B.DAT in a fresh directory, with nothing but PROGRAM_DIR and
# the system's own directories on PATH, and fails unless both are tagged.
# The sourcing script has set $build, whose facts.sh gives the tag.
. "$build/facts.sh"
run_job() {
  local bin=$1 job=$2
  shift 2
  mkdir -p "$job"
  printf 'alpha' > "$job/a.txt"
  printf 'beta' > "$job/B.DAT"
  printf 'keep' > "$job/c.doc"
  printf '*.txt\nb.dat\n' > "$job/list.txt"
  local status=0
  (cd "$job" && env -i PATH="$bin:/usr/bin:/bin" LANG=C "$@" fenzulik list.txt \
    </dev/null >"$job/out" 2>"$job/err") || status=$?
  local ok=1
  [ "$status" -eq 0 ] || { echo "FAIL: fenzulik ended with $status" >&2; ok=0; }
  [ "$(cat "$job/a.txt")" = "${FZ_TAG}alpha" ] || { echo "FAIL: a.txt not tagged" >&2; ok=0; }
  [ "$(cat "$job/B.DAT")" = "${FZ_TAG}beta" ] || { echo "FAIL: B.DAT not tagged" >&2; ok=0; }
  [ "$(cat "$job/c.doc")" = 'keep' ] || { echo "FAIL: c.doc changed" >&2; ok=0; }
  if [ $ok -eq 0 ]; then
    echo "--- its output:" >&2; cat "$job/out" "$job/err" >&2
    return 1
  fi
}
