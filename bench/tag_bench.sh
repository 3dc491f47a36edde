#!/usr/bin/env bash
# Tags a few and many small files and one large file with fenzulik and, in the
# same run on the same data, with the floor (build/fenzulik_floor: only the
# work that tagging by an atomic swap cannot avoid), `sed -i`, a printf+cat+mv
# loop, and cp as one pass over the data. fenzulik runs twice on the small
# files: its list one pattern, and its list naming every file one per line.
# A huge count of small files is tagged by fenzulik both ways and the floor
# only. Prints the median of several rounds for each, the ratios, and the
# peak RSS of fenzulik and of the floor. The batched floor (fenzulik_floor
# --batch 256) builds 256 copies unnamed and shares one syncfs among them.
# Ends with the targets for the file system it ran on, each met or not.
#   bash bench/tag_bench.sh [--ext4-image | --xfs-image | --tmpfs] [MiB (1024)] [few files (1000)] [many files (16000)] [rounds (3)] [large-file rounds (5)] [huge (100000; 0: none)]
#   bash bench/tag_bench.sh quick      # 64 MiB, 200, 800 and 3200 files, 3 rounds: about a minute
# BEFORE=path/to/another/fenzulik adds that build as one more contender
# ("before"), so that a change is measured against the tree it came from in
# the same run.
# --ext4-image (root): everything on a new ext4 file system with a journal, on
# a loop device over an image in the temporary directory; --xfs-image the same
# on a new xfs; --tmpfs in a new directory on /dev/shm.
set -euo pipefail
export LC_ALL=C  # byte data, byte order: the order fenzulik lists names in
root="$(cd "$(dirname "$0")/.." && pwd)"
image=0
shm=0
case ${1:-} in
  --ext4-image) image=ext4 && shift ;;
  --xfs-image) image=xfs && shift ;;
  --tmpfs) shm=1 && shift ;;
esac
[ "${1:-}" = quick ] && set -- 64 200 800 3 3 3200
mib=${1:-1024}
few=${2:-1000}
many=${3:-16000}
rounds=${4:-3}
bigRounds=${5:-5}
huge=${6:-100000}
before=${BEFORE:-}

bash "$root/scripts/setup"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target fenzulik fzcmd fenzulik_floor >/dev/null
# The tag and the holding file's name, as tool/facts.h has them.
. "$root/build/facts.sh"
tool="$root/build/fenzulik"
floor="$root/build/fenzulik_floor"
if [ "$shm" = 1 ]; then work=$(mktemp -d /dev/shm/fenzulik-bench.XXXXXX)
else work=$(mktemp -d "${TMPDIR:-/tmp}/fenzulik-bench.XXXXXX"); fi
loopdev=
cleanup() {
  cd /
  if [ -n "$loopdev" ]; then umount "$work" 2>/dev/null || umount -l "$work"; losetup -d "$loopdev"; fi
  rm -rf "$work" "$work.img"
}
trap cleanup EXIT
if [ "$image" != 0 ]; then
  # Room for every tree the rounds keep (sed, cat and cp leave two files for
  # each, BEFORE one more, and a 2 KiB file takes a 4 KiB block), the seed
  # trees, the large file three times over, and slack; as many inodes.
  files=$(( (rounds * (${#before} > 0 ? 11 : 10) + 1) * (few + many + huge) ))
  size=$(( (files * 5 + 3 * mib * 1024 + 2 * 1024 * 1024) / 1024 ))
  truncate -s "${size}M" "$work.img"
  if [ "$image" = xfs ]; then
    mkfs.xfs -q -f "$work.img"
  else
    mkfs.ext4 -q -F -N $(( files + 100000 )) "$work.img"
  fi
  loopdev=$(losetup -f --show "$work.img")
  mount "$loopdev" "$work"
  echo "on $image: $loopdev, ${size} MiB" >&2
fi
cd "$work"

# The same seed data for every contender; each run starts from a fresh copy.
echo "making the seed data in $work" >&2
head -c $((mib * 1024 * 1024)) /dev/urandom > seed.big
kinds=(few many)
[ "$huge" -gt 0 ] && kinds+=(huge)
for kind in "${kinds[@]}"; do
  mkdir "seed.$kind"
  head -c $((${!kind} * 2048)) /dev/urandom | split -b 2048 -a 6 -d --additional-suffix=.dat - "seed.$kind/f"
done

prepend_cat() { printf '%s' "$FZ_TAG" > "$1.new" && cat "$1" >> "$1.new" && mv "$1.new" "$1"; }
fail() { echo "$who on $kind, round $round: $*" >&2; exit 1; }

# A few files of a run, and for the ones that swap the holding file, what it holds: a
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
    [ "$(stat -c %s "$name")" -eq $((size + ${#FZ_TAG})) ] || fail "$name has the wrong size"
    [ "$(head -c ${#FZ_TAG} "$name")" = "$FZ_TAG" ] || fail "$name is not tagged"
    cmp -s -i ${#FZ_TAG}:0 -n 1048576 "$name" "$seed" || fail "$name does not hold its former bytes"
    tail=$((size < 1048576 ? size : 1048576))
    cmp -s <(tail -c "$tail" "$name") <(tail -c "$tail" "$seed") || fail "$name does not end as it did"
  done
  case $who in
    fenzulik | names | before | floor | batched)
      [ "$(stat -c %s "$FZ_HOLDING_FILE")" -eq "$size" ] && cmp -s -n 1048576 "$FZ_HOLDING_FILE" "$seed" ||
        fail "$FZ_HOLDING_FILE does not hold the last file's former bytes" ;;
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
  # sed and mv free the former file, which fenzulik keeps as the holding file; a link
  # kept here spares them that (unlinking a synced 1 GiB file costs ~0.34 s).
  case $who in sed | cat) mkdir ../keep && ln -t ../keep -- "${files[@]}" ;; esac
  case $who in fenzulik | before) printf '%s\r\n' "$pattern" > list.txt ;; esac
  [ "$who" = names ] && printf '%s\r\n' "${files[@]#./}" > list.txt
  [ "$who" = cp ] && mkdir ../copy
  rss=0
  sync
  # setsid: without a controlling terminal fenzulik draws nowhere, so it neither
  # mixes into this output nor costs what a terminal costs.
  t0=$EPOCHREALTIME
  case $who in
    fenzulik | names) /usr/bin/time -f %M -o ../rss setsid "$tool" list.txt >/dev/null 2>../err || status=$? ;;
    before) /usr/bin/time -f %M -o ../rss setsid "$before" list.txt >/dev/null 2>../err || status=$? ;;
    floor) /usr/bin/time -f %M -o ../rss setsid "$floor" "$pattern" 2>../err || status=$? ;;
    batched) setsid "$floor" --batch 256 "$pattern" 2>../err || status=$? ;;
    sed) sed -i "1s/^/$FZ_TAG/" ./$pattern || status=$? ;;
    cat) for f in ./$pattern; do prepend_cat "$f" || status=$?; done ;;
    cp) { cp -- ./$pattern ../copy/ && sync -d ../copy/*; } || status=$? ;;
  esac
  t1=$EPOCHREALTIME
  [ "$status" -eq 0 ] || fail "exit status $status$([ -s ../err ] && printf ': %s' "$(tail -n 3 ../err)")"
  [ -f ../rss ] && rss=$(tail -n 1 ../rss)
  [ "$who" = cp ] || check
  cd "$work"
  # Outside the timed region; the big trees would fill the disk.
  case $kind in big | huge) rm -rf "$dir" ;; esac
  took=$((${t1/./} - ${t0/./}))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

who_all=(fenzulik names floor batched sed cat cp)
[ -n "$before" ] && who_all+=(before)
# The list naming the one big file is its pattern already; the huge count is
# fenzulik's and the floor's alone.
contenders() {
  case $1 in
    big) echo fenzulik floor batched sed cat cp ${before:+before} ;;
    huge) echo fenzulik names floor ;;
    *) echo "${who_all[@]}" ;;
  esac
}
kinds+=(big)
# The steps through n contenders that visit each of them once a round.
steps_for() {
  local n=$1 s a b t
  for ((s = 1; s < n; s++)); do
    a=$s b=$n
    while ((b)); do t=$((a % b)) a=$b b=$t; done
    ((a == 1)) && printf '%s ' "$s"
  done
  ((n > 1)) || echo 1
}
declare -A times peak
for round in $(seq 1 $((rounds > bigRounds ? rounds : bigRounds))); do
  for kind in "${kinds[@]}"; do
    of=$([ "$kind" = big ] && echo "$bigRounds" || echo "$rounds")
    [ "$round" -le "$of" ] || continue
    # Each round starts one contender later and steps through them by another
    # stride, so that none always runs first nor always right after another
    # (after cp's sync, say).
    read -ra whos <<< "$(contenders "$kind")"
    n=${#whos[@]}
    read -ra steps <<< "$(steps_for "$n")"
    step=${steps[(round - 1) % ${#steps[@]}]}
    for i in "${!whos[@]}"; do
      who=${whos[(round - 1 + i * step) % n]}
      run
      times[$kind.$who]+="$took "
      [ "$rss" -gt "${peak[$kind.$who]:-0}" ] && peak[$kind.$who]=$rss
      printf 'round %d/%d  %-4s %-8s %9.3fs\n' "$round" "$of" "$kind" "$who" "$(awk -v t="$took" 'BEGIN { print t / 1e6 }')" >&2
    done
  done
done

declare -A med
for kind in "${kinds[@]}"; do
  for who in $(contenders "$kind"); do med[$kind.$who]=$(printf '%s\n' ${times[$kind.$who]} | median); done
done
seconds() { [ -n "$1" ] && awk -v t="$1" 'BEGIN { printf "%9.3fs", t / 1e6 }' || printf '%10s' -; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' || printf -; }
declare -A label=([few]="$few files of 2 KiB" [many]="$many files of 2 KiB" [huge]="$huge files of 2 KiB"
                  [big]="one file of $mib MiB")

echo
echo "medians of $rounds rounds, $bigRounds for the large file (sed -i and printf+cat do not flush; cp is followed by sync -d of the copies;"
echo "fenzulik's list: one pattern, or by names: every file named on a line of its own)"
printf '%-22s %10s %10s %10s %10s %10s %10s %10s' "" fenzulik "by names" floor batched "sed -i" printf+cat "cp+sync"
[ -n "$before" ] && printf ' %10s' before
echo
for kind in "${kinds[@]}"; do
  printf '%-22s' "${label[$kind]}"
  for who in "${who_all[@]}"; do printf ' %s' "$(seconds "${med[$kind.$who]:-}")"; done
  echo
done
echo
others=(floor batched sed cat)
[ -n "$before" ] && others+=(before)
printf '%-22s %10s %10s %10s %10s' "fenzulik divided by" floor batched "sed -i" printf+cat
[ -n "$before" ] && printf ' %10s' before
printf ' %14s\n' "names:pattern"
for kind in "${kinds[@]}"; do
  printf '%-22s' "${label[$kind]}"
  for who in "${others[@]}"; do printf ' %10s' "$(ratio "${med[$kind.fenzulik]}" "${med[$kind.$who]:-}")"; done
  # The list by names against the one pattern over the same files (target below).
  printf ' %14s' "$(ratio "${med[$kind.names]:-}" "${med[$kind.fenzulik]}")"
  echo
done
echo
printf '%s vs %s files (linear: %s%s): fenzulik %s, by names %s, floor %s\n' "$many" "$few" "$(ratio "$many" "$few")" \
  "$([ "$few.$many" = 1000.16000 ] && echo '; goal: within 17')" \
  "$(ratio "${med[many.fenzulik]}" "${med[few.fenzulik]}")" "$(ratio "${med[many.names]}" "${med[few.names]}")" \
  "$(ratio "${med[many.floor]}" "${med[few.floor]}")"
if [ "$huge" -gt 0 ]; then
  printf '%s vs %s files (linear: %s%s): fenzulik %s, by names %s, floor %s\n' "$huge" "$many" "$(ratio "$huge" "$many")" \
    "$([ "$many.$huge" = 16000.100000 ] && echo '; goal: within 8')" \
    "$(ratio "${med[huge.fenzulik]}" "${med[many.fenzulik]}")" "$(ratio "${med[huge.names]}" "${med[many.names]}")" \
    "$(ratio "${med[huge.floor]}" "${med[many.floor]}")"
fi
echo
kib() { [ -n "$1" ] && printf '%10s' "$1 KiB" || printf '%10s' -; }
printf '%-22s %10s %10s %10s\n' "peak RSS" fenzulik "by names" floor
for kind in "${kinds[@]}"; do
  printf '%-22s %s %s %s\n' "${label[$kind]}" "$(kib "${peak[$kind.fenzulik]}")" "$(kib "${peak[$kind.names]:-}")" \
    "$(kib "${peak[$kind.floor]}")"
done

# The targets depend on the file system: a temporary directory that lies on a
# tmpfs gets the tmpfs ones.
fstype=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null | tail -n 1 || stat -f -c %T "$work")
case $image in
  ext4) where=ext4 whereLabel="ext4 with a journal on $loopdev" ;;
  xfs) where=xfs whereLabel="xfs on $loopdev" ;;
  *) where=tmp whereLabel="the temporary directory, $fstype"
     [ "$fstype" = tmpfs ] && where=tmpfs
     [ "$shm" = 1 ] && where=tmpfs whereLabel="tmpfs, /dev/shm" ;;
esac
case $where in xfs) sedGoal=1.3 ;; tmpfs) sedGoal=1.2 ;; *) sedGoal=1.1 ;; esac
# Three decimals, so that a value shown as within its limit is.
exact() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }' || printf -; }
# What fenzulik takes a file beyond the batched floor, in microseconds.
beyond() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) / n }' || printf -; }
target() {  # what, measured, at most, unit
  local unit=${4:-} verdict='not measured'
  [ "$2" != - ] && verdict=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l ? "met" : "not met") }')
  printf '  %-58s %10s  at most %-8s %s\n' "$1" "$2$unit" "$3$unit" "$verdict"
}
small=(few many)
echo
echo "targets on $whereLabel"
for kind in "${small[@]}"; do
  target "fenzulik / sed -i, ${label[$kind]}" "$(exact "${med[$kind.fenzulik]}" "${med[$kind.sed]}")" "$sedGoal"
done
for kind in "${small[@]}"; do
  if [ "$where" = tmpfs ]; then
    target "fenzulik - batched floor per file, ${label[$kind]}" \
      "$(beyond "${med[$kind.fenzulik]}" "${med[$kind.batched]}" "${!kind}")" 10 " us"
  else
    target "fenzulik / batched floor, ${label[$kind]}" "$(exact "${med[$kind.fenzulik]}" "${med[$kind.batched]}")" 1.15
  fi
done
for kind in "${kinds[@]}"; do
  [ "$kind" = big ] && continue
  target "by names / one pattern, ${label[$kind]}" "$(exact "${med[$kind.names]}" "${med[$kind.fenzulik]}")" 1.1
done
case $where in
  tmp | ext4) target "fenzulik / floor, ${label[big]}" "$(exact "${med[big.fenzulik]}" "${med[big.floor]}")" 1.05 ;;
esac
