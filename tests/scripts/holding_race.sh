#!/usr/bin/env bash
# fenzulik run under strace with its renames, links and unlinks slowed
# (200 ms on entering each), while another process works in the same
# directory:
#   holding  it keeps making TEMP.TMP anew with a content of its own (a
#            marker, each unlike the others), by exchanging its own file
#            with TEMP.TMP, or linking it there when there is none;
#   saves    it keeps saving some listed files as an editor does (a new
#            file renamed over the name), each save unlike the others, each
#            file until a time of its own: around the instant a lone slowed
#            run last renamed onto that name (up to a delay before it, or
#            within the delay), at a point the round picks.
# Checked afterwards: no marker ends under a listed name, and none was
# removed by the tool (each marker also has a link in a directory of its own,
# which keeps it and its inode number, so one the tool removed is found under
# no name of the job; the other process logs each it removed itself, by
# taking it out of TEMP.TMP; the TEMP.TMP there before the run may go at the
# first file); every saved file holds its last
# save, tagged once or not; every other listed file its former content
# behind one tag, or none where the run said it passed the file over.
#
#   bash tests/scripts/holding_race.sh [--rounds R (4)] [--delay US (200000)]
#        [--base DIR] [--build DIR] [--tagger PROGRAM [--expect-failure]]
#        [holding | saves]...
#
# --tagger runs another tagger instead of build/fenzulik; --expect-failure
# turns the verdict round (some round must fail), to show that the harness
# catches a tagger that heeds no other process (resuming_tagger.py).
# --base DIR puts the job under DIR (default: the temporary directory; on a
# tmpfs the copies are built ahead and linked as TEMP.TMP). Prints each
# round and what was wrong; ends with 0 when nothing was, 1 when something
# was, 77 when it cannot run here (it says why).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build
tagger= expect_failure=0 rounds=4 delay=200000 base=${TMPDIR:-/tmp}
races=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --delay) delay=$2; shift ;;
    --base) base=$2; shift ;;
    --build) build=$2; shift ;;
    --tagger) tagger=$2; shift ;;
    --expect-failure) expect_failure=1 ;;
    holding | saves) races+=("$1") ;;
    *) echo "holding_race.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
[ ${#races[@]} -gt 0 ] || races=(holding saves)
build=$(cd "$build" && pwd)
tool=${tagger:-$build/fenzulik}
[ -x "$tool" ] || { echo "no program $tool (bash scripts/build)" >&2; exit 2; }
interpreter=$(sed -n '1s/^#! *\([^ ]*\).*/\1/p' "$tool")
[ -z "$interpreter" ] || [ -x "$interpreter" ] || { echo "skipped: no $interpreter for $tool"; exit 77; }
command -v strace >/dev/null || { echo "skipped: no strace (package strace)"; exit 77; }
strace -o /dev/null true 2>/dev/null || { echo "skipped: no tracing here (ptrace refused)"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3 for the other process"; exit 77; }
[ -d "$base" ] && [ -w "$base" ] || { echo "skipped: no directory $base to write in"; exit 77; }
. "$here/tag_count.sh"

work=$(mktemp -d "$base/fz-holding-race.XXXXXX")
other=
trap '[ -z "$other" ] || kill "$other" 2>/dev/null; cd /; rm -rf "$work"' EXIT

# The other process: python3 racer.py MODE JOB SIDE LOG SECONDS SEED
# [NAME:SECONDS...] (the files it saves, each until its own time).
cat >"$work/racer.py" <<'PY'
import ctypes, os, random, sys, time

mode, job, side, log_path, seconds, seed = sys.argv[1:7]
until = {n: float(t) for n, t in (a.rsplit(":", 1) for a in sys.argv[7:])}
started = time.monotonic()
random.seed(int(seed))
end = time.monotonic() + float(seconds)
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
hold = os.path.join(job, os.environ["FZ_HOLDING_FILE"])
stop = os.path.join(side, "stop")
n = 0
with open(log_path, "a", buffering=1) as log:
    while time.monotonic() < end and not os.path.exists(stop):
        n += 1
        if mode == "holding":
            marker = os.path.join(side, "m.%d" % n)
            with open(marker, "wb") as f:
                f.write(b"marker %d of the other process\r\n" % n)
            mine = os.path.join(job, ".marker.new")
            os.link(marker, mine)
            if libc.renameat2(AT_FDCWD, mine.encode(), AT_FDCWD, hold.encode(), RENAME_EXCHANGE) == 0:
                # What was TEMP.TMP is now under our own name: we remove it.
                log.write("made %d took %d\n" % (n, os.lstat(mine).st_ino))
            elif ctypes.get_errno() == 2:
                try:
                    os.link(marker, hold)
                    log.write("made %d\n" % n)
                except FileExistsError:
                    log.write("missed %d\n" % n)
            else:
                sys.exit("no exchange of names here: " + os.strerror(ctypes.get_errno()))
            os.unlink(mine)
            time.sleep(random.uniform(0.01, 0.06))
        else:
            names = [n for n, t in until.items() if time.monotonic() - started < t]
            if not names:
                break
            name = random.choice(names)
            new = os.path.join(job, ".save.new")
            with open(new, "wb") as f:
                f.write(b"save %d of %s\r\n" % (n, name.encode()))
            os.rename(new, os.path.join(job, name))
            log.write("%s %d\n" % (name, n))
            time.sleep(random.uniform(0.002, 0.01))
PY

# Checks the markers: "FAIL what" for what is wrong, "NOTE what" for a marker
# the tool kept under a name of its own (not removed, not listed).
cat >"$work/markers.py" <<'PY'
import os, sys

job, side, log_path = sys.argv[1:4]
listed = set(sys.argv[4:])
hold = os.environ["FZ_HOLDING_FILE"]
taken, made = set(), set()
for line in open(log_path):
    words = line.split()
    if words[0] == "made":
        made.add(int(words[1]))
        if len(words) == 4:
            taken.add(int(words[3]))
where = {}
for root, dirs, files in os.walk(job):
    for name in files:
        path = os.path.join(root, name)
        where.setdefault(os.lstat(path).st_ino, []).append(os.path.relpath(path, job))
under, removed, elsewhere = [], [], []
for entry in sorted(os.listdir(side), key=lambda e: int(e[2:]) if e.startswith("m.") else -1):
    if not entry.startswith("m."):
        continue
    k = int(entry[2:])
    names = where.get(os.lstat(os.path.join(side, entry)).st_ino, [])
    under += ["%s: marker %d" % (name, k) for name in names if name in listed]
    elsewhere += ["%s: marker %d" % (name, k) for name in names if name not in listed and name != hold]
    if not names and k != 0 and k in made and os.lstat(os.path.join(side, entry)).st_ino not in taken:
        removed.append(str(k))
def some(items):
    return ", ".join(items[:4]) + (" and %d more" % (len(items) - 4) if len(items) > 4 else "")
if under:
    print("FAIL %d listed files hold a marker (%s)" % (len(under), some(under)))
if removed:
    print("FAIL %d markers removed, not by the other process (%s)" % (len(removed), some(removed)))
if elsewhere:
    print("NOTE markers kept under other names (%s)" % some(elsewhere))
PY

listed=(a0.txt a1.txt a2.txt a3.txt a4.txt a5.txt)
unlisted=(keep.doc job.lst)
saved=(a1.txt a3.txt a5.txt)
mkdir "$work/ref"
for name in "${listed[@]}"; do printf 'former %s\r\n' "$name" >"$work/ref/$name"; done
printf 'keep\n' >"$work/ref/keep.doc"
printf '*.txt\r\n' >"$work/ref/job.lst"
job_table "$work/ref"
export FZ_HOLDING_FILE

# The names the run's output says it passed over: the notice follows the
# file's own line.
passed_over() {
  tr -d '\r' <"$1" | awk '/^  passed over: / && prev != "" { print prev } { prev = $0 }'
}

slow=(-e "inject=renameat2,rename,renameat,link,linkat,unlink,unlinkat:delay_enter=$delay")
slowed=(strace -f -o /dev/null "${slow[@]}")
run_tool() {  # run_tool DIR OUT: the status
  local status=0
  (cd "$1" && timeout -k 5 300 "${slowed[@]}" "$tool" job.lst </dev/null >"$2" 2>&1) || status=$?
  echo $status
}

# A run slowed, alone: how long the others have, and when it last renamed
# onto each name (seconds from its start).
rm -rf "$work/job" && cp -a "$work/ref" "$work/job"
started=$(date +%s%N)
status=0
(cd "$work/job" && timeout -k 5 300 strace -f -ttt -o "$work/lone.trace" \
  -e trace=execve,renameat2,rename,renameat,link,linkat,unlink,unlinkat "${slow[@]}" "$tool" job.lst \
  </dev/null >"$work/out" 2>&1) || status=$?
span=$((($(date +%s%N) - started) / 1000000))
declare -A renamed=()
while read -r name at; do renamed[$name]=$at; done < <(
  awk '$3 ~ /^execve\(/ && !t0 { t0 = $2 }
       $3 ~ /^(renameat2|rename|renameat|linkat|link)\(/ {
         n = split($0, q, "\""); to = q[n - 1]; sub(/.*\//, "", to); print to, $2 - t0 }' "$work/lone.trace")
problem=$(job_check "$work/job" 1) || { echo "FAIL: a slowed run alone: $problem"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: a slowed run alone ended with $status"; exit 1; }
echo "a run slowed by $((delay / 1000)) ms a rename, link or unlink: $span ms"

verdict=0
RANDOM=16
for race in "${races[@]}"; do
  for ((round = 1; round <= rounds; round++)); do
    said=()
    rm -rf "$work/job" "$work/side" "$work/log"
    cp -a "$work/ref" "$work/job"
    mkdir "$work/side"
    : >"$work/log"
    seconds=$(awk -v s="$span" -v r="$round" -v n="$rounds" 'BEGIN { print s / 1000 * (r / n + 0.2) }')
    if [ "$race" = holding ]; then
      # A TEMP.TMP of the other's there from the start: the first DEL may
      # take it.
      printf 'marker 0 of the other process\r\n' >"$work/side/m.0"
      ln "$work/side/m.0" "$work/job/$FZ_HOLDING_FILE"
      python3 "$work/racer.py" holding "$work/job" "$work/side" "$work/log" "$seconds" "$round" &
    else
      until=()
      for name in "${saved[@]}"; do
        until+=("$name:$(awk -v at="${renamed[$name]:-0}" -v d="$delay" -v u="$((RANDOM % 200 - 100))" \
          'BEGIN { t = at + d / 1e6 * u / 100; print (t > 0 ? t : 0) }')")
      done
      python3 "$work/racer.py" saves "$work/job" "$work/side" "$work/log" "$seconds" "$round" "${until[@]}" &
    fi
    other=$!
    status=$(run_tool "$work/job" "$work/out")
    touch "$work/side/stop"
    wait "$other" || said+=("the other process failed")
    other=
    [ "$status" -eq 0 ] || said+=("the run ended with $status: $(last_said "$work/out")")
    job_tags "$work/job"
    mapfile -t passed < <(passed_over "$work/out")
    declare -A last=()
    if [ "$race" = saves ]; then
      while read -r name n; do last[$name]=$n; done <"$work/log"
    fi
    for name in "${listed[@]}"; do
      now=$(tr -d '\r' <"$work/job/$name" 2>/dev/null || true)
      if [ -n "${last[$name]:-}" ]; then
        want="save ${last[$name]} of $name"
        [ "$now" = "$want" ] || [ "$now" = "$FZ_TAG$want" ] ||
          said+=("$name holds '${now:0:40}', its last save was ${last[$name]}")
      elif [ "${tags[$name]}" = 0 ]; then
        case " ${passed[*]} " in
          *" $name "*) ;;
          *) said+=("$name was left untagged without a word") ;;
        esac
      elif [ "${tags[$name]}" != 1 ] && [ "${now#marker }" = "$now" ]; then
        said+=("$name holds '${now:0:40}' (${tags[$name]})")
      fi
    done
    for name in "${unlisted[@]}"; do [ "${tags[$name]}" = 0 ] || said+=("$name changed"); done
    notes=
    if [ "$race" = holding ]; then
      while read -r kind line; do
        if [ "$kind" = FAIL ]; then said+=("$line"); else notes+="; $line"; fi
      done < <(python3 "$work/markers.py" "$work/job" "$work/side" "$work/log" "${listed[@]}")
    fi
    made=$(grep -vc '^missed' "$work/log" || true)
    what="$race, round $round: the other made $made $([ "$race" = holding ] && echo "markers in $seconds s" || echo saves), ${#passed[@]} passed over$notes"
    if [ ${#said[@]} -eq 0 ]; then
      echo "$what: ok"
    else
      echo "$what: FAIL: $(said_line)"
      verdict=1
    fi
    unset last
  done
done
if [ $expect_failure -eq 1 ]; then
  [ $verdict -eq 1 ] || { echo "FAIL: no round failed; the harness missed a tagger that heeds no other process"; exit 1; }
  exit 0
fi
exit $verdict
