#!/usr/bin/env bash
# A run of fenzulik stopped at each of its system calls in turn, then run
# again: every listed file must end with its former content behind exactly
# one tag, every other file as it was, and no record of the run left.
#
#   bash tests/scripts/kill_every_call.sh [--full | --step K] [--jobs J]
#        [--base DIR] [--build DIR] [--tagger PROGRAM] [SIGNAL...]
#
# SIGNAL: KILL, TERM, INT, HUP, SEGV, ABRT (default: all). One whole run is
# traced first (strace) to count its calls and name them; then, for each
# call N taken, a fresh copy of the job is run by build/fz_stop_at, which
# delivers SIGNAL on entering the run's Nth call (strace's injection counts
# each call's name apart, so it cannot). The stopped run must leave every
# listed file with no tag or one, and a record of the run (.fenzulik-run)
# wherever it did not finish. Run again, each file must hold one tag; where
# the stopped run left no record, one more than the stop left (a finished
# run run again tags once more, and one stopped before it began tags once).
# The call that execs the tool is not taken: nothing has run yet.
# Without --full every K-th call is taken (K = 3), from a start that differs
# from signal to signal, so that the signals together take every call.
# --tagger runs another tagger instead of build/fenzulik: CTest checks the
# harness itself with one that finishes an interrupted run
# (resuming_tagger.py), which must pass.
# --base DIR puts the job under DIR (default: the temporary directory; on a
# tmpfs the tool builds its copies ahead in batches).
#
# Prints, per signal, the calls, the stops taken and failed, and the first
# failures with what was wrong. Ends with 0 when none failed, 1 when one did,
# 2 when the harness broke, 77 when it cannot run here (it says why).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build
tagger= step=3 jobs=$(($(nproc) > 8 ? 8 : $(nproc))) base=${TMPDIR:-/tmp}
signals=()
while [ $# -gt 0 ]; do
  case $1 in
    --full) step=1 ;;
    --step) step=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --base) base=$2; shift ;;
    --build) build=$2; shift ;;
    --tagger) tagger=$2; shift ;;
    KILL | TERM | INT | HUP | SEGV | ABRT) signals+=("$1") ;;
    *) echo "kill_every_call.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
[ ${#signals[@]} -gt 0 ] || signals=(KILL TERM INT HUP SEGV ABRT)
build=$(cd "$build" && pwd)
tool=${tagger:-$build/fenzulik}
for program in "$tool" "$build/fz_stop_at"; do
  [ -x "$program" ] || { echo "no program $program (bash scripts/build)" >&2; exit 2; }
done
interpreter=$(sed -n '1s/^#! *\([^ ]*\).*/\1/p' "$tool")
[ -z "$interpreter" ] || [ -x "$interpreter" ] || { echo "skipped: no $interpreter for $tool"; exit 77; }
command -v strace >/dev/null || { echo "skipped: no strace (package strace)"; exit 77; }
strace -o /dev/null true 2>/dev/null || { echo "skipped: no tracing here (ptrace refused)"; exit 77; }
[ -d "$base" ] && [ -w "$base" ] || { echo "skipped: no directory $base to write in"; exit 77; }
. "$here/tag_count.sh"
# SEGV and ABRT would leave a core file in the job.
ulimit -c 0

work=$(mktemp -d "$base/fz-kill-every.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT

# Plain lines and CR LF ones, an empty file, binary bytes, a file that
# already begins with the tag (a rerun must not take it for one it did), one
# large enough to be copied in several transfers; and two files the list
# does not name.
listed=(a.txt b.TXT empty.txt notes.txt data.bin pre.bin big.dat)
unlisted=(keep.doc other.dat job.lst)
mkdir "$work/ref"
(
  cd "$work/ref"
  printf 'alpha\r\n' >a.txt
  printf 'beta' >b.TXT
  : >empty.txt
  seq 1 400 >notes.txt
  printf 'd\0\1\2\r\n' >data.bin
  printf '%sgamma\r\n' "$FZ_TAG" >pre.bin
  seq 1 50000 >big.dat
  printf 'keep\n' >keep.doc
  printf 'other\n' >other.dat
  printf '*.txt\r\ndata.bin\npre.bin\r\nbig.dat' >job.lst
)
job_table "$work/ref"

run_tool() {  # run_tool DIR OUT [LAUNCHER...]: the status
  local dir=$1 out=$2 status=0
  shift 2
  (cd "$dir" && timeout -k 5 60 "$@" "$tool" job.lst </dev/null >"$out" 2>&1) || status=$?
  echo $status
}

# The whole run, traced: how many calls it makes, and the names of their
# numbers.
fresh() { rm -rf "$1" && cp -a "$work/ref" "$1"; }
fresh "$work/whole"
status=$(run_tool "$work/whole" "$work/whole.out" strace -n -o "$work/whole.trace")
[ "$status" -eq 0 ] || { cat "$work/whole.out" >&2; echo "the whole run ended with $status" >&2; exit 1; }
total=$(grep -c '^\[ *[0-9]*\] [a-z_0-9]*(' "$work/whole.trace")
declare -A call_name=()
while read -r nr name; do call_name[$nr]=$name; done < <(sed -nE 's/^\[ *([0-9]+)\] ([a-z_0-9]+)\(.*/\1 \2/p' "$work/whole.trace" | sort -u)
problem=$(job_check "$work/whole" 1) || { echo "FAIL: a whole run did not tag each file once: $problem"; exit 1; }
status=$(run_tool "$work/whole" "$work/whole.out")
problem=$(job_check "$work/whole" 2) ||
  { echo "FAIL: a finished run run again did not tag each file once more: $problem"; exit 1; }
echo "a whole run makes $total system calls"

# stop_at SIGNAL N DIR: one line, "N ok", "N FAIL what" or "N HARNESS what".
stop_at() {
  local sig=$1 n=$2 dir=$3 status again ended call nr
  fresh "$dir/job"
  status=$(run_tool "$dir/job" "$dir/stop.out" "$build/fz_stop_at" "$n" "$sig" "$dir/stop.record")
  read -r ended call nr <"$dir/stop.record" || { echo "$n HARNESS fz_stop_at: $(cat "$dir/stop.out")"; return; }
  # The finished-anyway case: a run that made fewer calls this time.
  if [ "$ended" = ended ]; then
    call="no call $n (it made $call)"
  else
    call="${call_name[$nr]:-call $nr} (call $n)"
  fi
  said=()
  job_after_stop "$dir/job" "$status"
  again=$(run_tool "$dir/job" "$dir/again.out")
  job_after_rerun "$dir/job" "$again" "$dir/again.out"
  if [ ${#said[@]} -eq 0 ]; then
    echo "$n ok"
  else
    echo "$n FAIL SIG$sig at $call, it ended with $status; the stop left $stop_state; $(said_line)"
  fi
}

# Numbers in order as runs of consecutive ones taken: "3-7 9 12-14".
ranges() {
  awk -v step="$step" 'NR > 1 && $1 == last + step { last = $1; next }
                       { if (NR > 1) printf "%s%s ", from, (last > from ? "-" last : ""); from = last = $1 }
                       END { if (NR) printf "%s%s\n", from, (last > from ? "-" last : "") }'
}

# Each worker takes every J-th of the calls chosen and writes its lines to a
# file of its own.
verdict=0
all_signals=(KILL TERM INT HUP SEGV ABRT)
for sig in "${signals[@]}"; do
  started=$SECONDS
  for i in "${!all_signals[@]}"; do
    if [ "${all_signals[$i]}" = "$sig" ]; then first=$((1 + i % step)); fi
  done
  mapfile -t chosen < <(seq $((first + 1)) "$step" "$total")
  pids=()
  for ((w = 0; w < jobs; w++)); do
    mkdir -p "$work/w$w"
    (
      for ((i = w; i < ${#chosen[@]}; i += jobs)); do stop_at "$sig" "${chosen[$i]}" "$work/w$w"; done >"$work/w$w/results"
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || { echo "a worker for SIG$sig broke" >&2; exit 2; }; done
  sort -n "$work"/w*/results >"$work/results.$sig"
  checked=$(wc -l <"$work/results.$sig")
  failed=$(grep -c ' FAIL ' "$work/results.$sig" || true)
  broken=$(grep -c ' HARNESS ' "$work/results.$sig" || true)
  how="every call"
  [ "$step" -eq 1 ] || how="calls $((first + 1)), $((first + 1 + step)), $((first + 1 + 2 * step)) ..."
  line="SIG$sig: $checked of $((total - 1)) calls ($how) in $((SECONDS - started)) s: $failed failed"
  [ "$broken" -eq 0 ] || line+=", $broken not run"
  echo "$line"
  if [ "$failed" -gt 0 ]; then
    grep ' FAIL ' "$work/results.$sig" | sed -n '1s/^\([0-9]*\) FAIL /  first failing: N=\1 /p; 2,3s/^\([0-9]*\) FAIL /  then: N=\1 /p'
    echo "  failing N: $(grep ' FAIL ' "$work/results.$sig" | cut -d' ' -f1 | ranges)"
    verdict=1
  fi
  if [ "$broken" -gt 0 ]; then
    grep ' HARNESS ' "$work/results.$sig" | sed -n '1,2s/^/  /p'
    [ $verdict -ne 0 ] || verdict=2
  fi
done
exit $verdict
