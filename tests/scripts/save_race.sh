#!/usr/bin/env bash
# An editor-style saver (a new file renamed over a listed name every few
# milliseconds) racing runs of fenzulik over the same files. After each run
# every file must hold its last save, tagged or not: anything older is a
# save lost. Prints the saves made and lost and ends with 1 when any was lost.
#   bash tests/scripts/save_race.sh [FENZULIK (build/fenzulik)] [runs (40)] [files (10)]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tool=$(realpath "${1:-$root/build/fenzulik}")
runs=${2:-40}
files=${3:-10}
[ -x "$tool" ] || { echo "no program $tool (bash scripts/build)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fz-save-race.XXXXXX")
saver=
trap '[ -z "$saver" ] || kill "$saver" 2>/dev/null; cd /; rm -rf "$work"' EXIT
cd "$work"

# Saves until the file `stop` appears, every 1 to 3 ms; logs "name number"
# after each rename. In Python where there is one: a shell's mv costs a
# process per save.
save_loop() {
  if command -v python3 >/dev/null; then
    python3 - "$files" <<'PY'
import os, random, sys, time
files, n = int(sys.argv[1]), 0
with open("saves.log", "a", buffering=1) as log:
    while not os.path.exists("stop"):
        n += 1
        i = random.randrange(files)
        with open(".save%d" % i, "wb") as f:
            f.write(b"save %d of f%d\r\n" % (n, i))
        os.rename(".save%d" % i, "f%d.txt" % i)
        log.write("f%d.txt %d\n" % (i, n))
        time.sleep(random.uniform(0.001, 0.003))
PY
    return
  fi
  local n=0 i
  while [ ! -e stop ]; do
    n=$((n + 1)) i=$((RANDOM % files))
    printf 'save %d of f%d\r\n' "$n" "$i" >".save$i"
    mv -f ".save$i" "f$i.txt"
    echo "f$i.txt $n" >>saves.log
    sleep 0.00$((RANDOM % 3 + 1))
  done
}

declare -A last
saves=0 lost=0
for run in $(seq "$runs"); do
  rm -rf job && mkdir job && cd job
  for i in $(seq 0 $((files - 1))); do printf 'original of f%d\r\n' "$i" >"f$i.txt"; done
  printf '*.txt\r\n' >L
  save_loop &
  saver=$!
  until [ -s saves.log ]; do sleep 0.001; done
  "$tool" L >out 2>&1 || { echo "run $run ended with $?" >&2; cat out >&2; exit 1; }
  touch stop
  wait "$saver"
  saver=
  # The last save of each file, and what the file holds now.
  while read -r name n; do last[${name%.txt}]=$n; done < <(sort -k1,1 -k2,2n saves.log)
  for i in $(seq 0 $((files - 1))); do
    n=${last[f$i]:-}
    [ -n "$n" ] || continue
    saves=$((saves + 1))
    want=$(printf 'save %d of f%d\r\n' "$n" "$i")
    now=$(cat "f$i.txt")
    if [ "$now" != "$want" ] && [ "$now" != "%AO$want" ]; then
      lost=$((lost + 1))
      echo "run $run: f$i.txt holds '${now%$'\r'}', its last save was $n" >&2
    fi
  done
  unset last
  declare -A last
  cd "$work"
done
echo "$runs runs, $files files: $saves last saves checked, $lost lost"
[ "$lost" -eq 0 ]
