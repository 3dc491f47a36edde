#!/usr/bin/env bash
# Tags a few and many small files and one large file with fenzulik and, in the
# same run on the same data, with the floor (build/fenzulik_floor: only the
# work that tagging by an atomic swap cannot avoid), `sed -i`, a printf+cat+mv
# loop, and cp as one pass over the data. Prints the median of several rounds
# for each, the ratios, and the peak RSS of fenzulik and of the floor.
# The batched floor (fenzulik_floor --batch 256) builds 256 copies unnamed
# and shares one syncfs among them.
#   bash bench/tag_bench.sh [--ext4-image] [MiB (1024)] [few files (1000)] [many files (16000)] [rounds (3)]
#   bash bench/tag_bench.sh quick      # 64 MiB, 200 and 800 files, 3 rounds: about a minute
# --ext4-image (root): everything on a new ext4 file system with a journal, on
# a loop device over an image in the temporary directory.
set -euo pipefail
export LC_ALL=C  # byte data, byte order: the order fenzulik lists names in
root="$(cd "$(dirname "$0")/.." && pwd)"
image=0
[ "${1:-}" = --ext4-image ] && image=1 && shift
[ "${1:-}" = quick ] && set -- 64 200 800 3
mib=${1:-1024}
few=${2:-1000}
many=${3:-16000}
rounds=${4:-3}

bash "$root/scripts/setup"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target fenzulik fzcmd fenzulik_floor >/dev/null
tool="$root/build/fenzulik"
floor="$root/build/fenzulik_floor"
work=$(mktemp -d "${TMPDIR:-/tmp}/fenzulik-bench.XXXXXX")
loopdev=
cleanup() {
  cd /
  if [ -n "$loopdev" ]; then umount "$work" 2>/dev/null || umount -l "$work"; losetup -d "$loopdev"; fi
  rm -rf "$work" "$work.img"
}
trap cleanup EXIT
if [ $image -eq 1 ]; then
  # Room for every tree the rounds keep (sed, cat and cp leave two files for
  # each, and a 2 KiB file takes a 4 KiB block),
  # the large file three times over, and slack.
  size=$(( (rounds * 10 * (few + many) * 5 + 3 * mib * 1024 + 2 * 1024 * 1024) / 1024 ))
  truncate -s "${size}M" "$work.img"
  mkfs.ext4 -q -F -N $(( rounds * 10 * (few + many) + 100000 )) "$work.img"
  loopdev=$(losetup -f --show "$work.img")
  mount "$loopdev" "$work"
  echo "on ext4 with a journal: $loopdev, ${size} MiB" >&2
fi
cd "$work"

# The same seed data for every contender; each run starts from a fresh copy.
echo "making the seed data in $work" >&2
head -c $((mib * 1024 * 1024)) /dev/urandom > seed.big
for kind in few many; do
  mkdir "seed.$kind"
  head -c $((${!kind} * 2048)) /dev/urandom | split -b 2048 -a 6 -d --additional-suffix=.dat - "seed.$kind/f"
done

prepend_cat() { printf '%%AO' > "$1.new" && cat "$1" >> "$1.new" && mv "$1.new" "$1"; }
fail() { echo "$who on $kind, round $round: $*" >&2; exit 1; }

# A few files of a run, and for the two that swap TEMP.TMP, what it holds: a
# broken run must not pass for a fast one.
check() {
  local names seeds n i name seed size tail
  if [ "$kind" = big ]; then
    names=(big.bin) seeds=("$work/seed.big")
  else
    n=${!kind}
    [ "$(find . -maxdepth 1 -name '*.dat' | wc -l)" -eq "$n" ] || fail "not $n files afterwards"
    names=() seeds=()
    for i in 0 $((n / 2)) $((n - 1)); do
      name=$(printf 'f%06d.dat' "$i") && names+=("$name") && seeds+=("$work/seed.$kind/$name")
    done
  fi
  for i in "${!names[@]}"; do
    name=${names[i]} seed=${seeds[i]}
    size=$(stat -c %s "$seed")
    [ "$(stat -c %s "$name")" -eq $((size + 3)) ] || fail "$name has the wrong size"
    [ "$(head -c 3 "$name")" = '%AO' ] || fail "$name is not tagged"
    cmp -s -i 3:0 -n 1048576 "$name" "$seed" || fail "$name does not hold its former bytes"
    tail=$((size < 1048576 ? size : 1048576))
    cmp -s <(tail -c "$tail" "$name") <(tail -c "$tail" "$seed") || fail "$name does not end as it did"
  done
  case $who in
    fenzulik | floor | batched)
      [ "$(stat -c %s TEMP.TMP)" -eq "$size" ] && cmp -s -n 1048576 TEMP.TMP "$seed" ||
        fail "TEMP.TMP does not hold the last file's former bytes" ;;
  esac
}

# One run of $who on $kind in a fresh directory tree: a tree that just lost
# many files makes creating files slower (inodes freed in the last 30 s are
# skipped). Sets $took (microseconds) and $rss (KiB).
run() {
  local dir="$work/r$round.$kind.$who" pattern='*.dat' t0 t1 status=0 files
  mkdir "$dir"
  if [ "$kind" = big ]; then mkdir "$dir/run" && cp seed.big "$dir/run/big.bin" && pattern=big.bin
  else cp -r "seed.$kind" "$dir/run"; fi
  cd "$dir/run"
  files=(./$pattern)
  # sed and mv free the former file, which fenzulik keeps as TEMP.TMP; a link
  # kept here spares them that (unlinking a synced 1 GiB file costs ~0.34 s).
  case $who in sed | cat) mkdir ../keep && ln -t ../keep -- "${files[@]}" ;; esac
  [ "$who" = fenzulik ] && printf '%s\r\n' "$pattern" > list.txt
  [ "$who" = cp ] && mkdir ../copy
  rss=0
  sync
  # setsid: without a controlling terminal fenzulik draws nowhere, so it neither
  # mixes into this output nor costs what a terminal costs.
  t0=$EPOCHREALTIME
  case $who in
    fenzulik) /usr/bin/time -f %M -o ../rss setsid "$tool" list.txt >/dev/null 2>../err || status=$? ;;
    floor) /usr/bin/time -f %M -o ../rss setsid "$floor" "$pattern" 2>../err || status=$? ;;
    batched) setsid "$floor" --batch 256 "$pattern" 2>../err || status=$? ;;
    sed) sed -i '1s/^/%AO/' ./$pattern || status=$? ;;
    cat) for f in ./$pattern; do prepend_cat "$f" || status=$?; done ;;
    cp) { cp -- ./$pattern ../copy/ && sync -d ../copy/*; } || status=$? ;;
  esac
  t1=$EPOCHREALTIME
  [ "$status" -eq 0 ] || fail "exit status $status$([ -s ../err ] && printf ': %s' "$(tail -n 3 ../err)")"
  [ -f ../rss ] && rss=$(tail -n 1 ../rss)
  [ "$who" = cp ] || check
  cd "$work"
  # Outside the timed region; the big trees would fill the disk.
  [ "$kind" = big ] && rm -rf "$dir"
  took=$((${t1/./} - ${t0/./}))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

who_all=(fenzulik floor batched sed cat cp)
kinds=(few many big)
declare -A times peak
for round in $(seq 1 "$rounds"); do
  for kind in "${kinds[@]}"; do
    # Each round starts one contender later, so none always runs first.
    for i in "${!who_all[@]}"; do
      who=${who_all[(i + round - 1) % ${#who_all[@]}]}
      run
      times[$kind.$who]+="$took "
      [ "$rss" -gt "${peak[$kind.$who]:-0}" ] && peak[$kind.$who]=$rss
      printf 'round %d/%d  %-4s %-8s %9.3fs\n' "$round" "$rounds" "$kind" "$who" "$(awk -v t="$took" 'BEGIN { print t / 1e6 }')" >&2
    done
  done
done

declare -A med
for kind in "${kinds[@]}"; do
  for who in "${who_all[@]}"; do med[$kind.$who]=$(printf '%s\n' ${times[$kind.$who]} | median); done
done
seconds() { awk -v t="$1" 'BEGIN { printf "%9.3fs", t / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
declare -A label=([few]="$few files of 2 KiB" [many]="$many files of 2 KiB" [big]="one file of $mib MiB")

echo
echo "medians of $rounds rounds (sed -i and printf+cat do not flush; cp is followed by sync -d of the copies)"
printf '%-22s %10s %10s %10s %10s %10s %10s\n' "" fenzulik floor batched "sed -i" printf+cat "cp+sync"
for kind in "${kinds[@]}"; do
  printf '%-22s' "${label[$kind]}"
  for who in "${who_all[@]}"; do printf ' %s' "$(seconds "${med[$kind.$who]}")"; done
  echo
done
echo
printf '%-22s %10s %10s %10s %10s\n' "fenzulik divided by" floor batched "sed -i" printf+cat
for kind in "${kinds[@]}"; do
  printf '%-22s' "${label[$kind]}"
  for who in floor batched sed cat; do printf ' %10s' "$(ratio "${med[$kind.fenzulik]}" "${med[$kind.$who]}")"; done
  echo
done
echo
printf '%s vs %s files (linear: %s%s): fenzulik %s, floor %s\n' "$many" "$few" "$(ratio "$many" "$few")" \
  "$([ "$few.$many" = 1000.16000 ] && echo '; goal: within 17')" \
  "$(ratio "${med[many.fenzulik]}" "${med[few.fenzulik]}")" "$(ratio "${med[many.floor]}" "${med[few.floor]}")"
echo
printf '%-22s %10s %10s\n' "peak RSS" fenzulik floor
for kind in "${kinds[@]}"; do
  printf '%-22s %7s KiB %6s KiB\n' "${label[$kind]}" "${peak[$kind.fenzulik]}" "${peak[$kind.floor]}"
done
