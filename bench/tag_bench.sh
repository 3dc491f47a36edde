#!/usr/bin/env bash
# Tags one large file and many small ones with fenzulik, and, in the same run
# on the same data, with two common shell ways of prepending three bytes.
# Prints the median of several rounds for each, and the ratios.
#   bash bench/tag_bench.sh [size-in-MiB (1024)] [small files (1000)] [rounds (3)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mib=${1:-1024}
count=${2:-1000}
rounds=${3:-3}
bash "$root/scripts/build" >/dev/null
tool="$root/build/fenzulik"
work=$(mktemp -d "${TMPDIR:-/tmp}/fenzulik-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The same seed data for every contender; each round starts from a fresh copy.
head -c $((mib * 1024 * 1024)) /dev/urandom > seed.big
mkdir seed.small
for i in $(seq 1 "$count"); do head -c 2048 /dev/urandom > "seed.small/f$i.dat"; done

prepend_cat() { printf '%%AO' > "$1.new" && cat "$1" >> "$1.new" && mv "$1.new" "$1"; }

time_big() {  # $1: contender
  rm -rf run && mkdir run && cp seed.big run/big.bin && sync
  cd run
  local t0 t1
  case $1 in
    fenzulik) printf 'big.bin\r\n' > list.txt; t0=$(now); "$tool" list.txt >/dev/null 2>&1; t1=$(now) ;;
    sed) t0=$(now); sed -i '1s/^/%AO/' big.bin; t1=$(now) ;;
    cat) t0=$(now); prepend_cat big.bin; t1=$(now) ;;
  esac
  cd ..
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

time_small() {
  rm -rf run && cp -r seed.small run && sync
  cd run
  local t0 t1
  case $1 in
    fenzulik) printf '*.dat\r\n' > list.txt; t0=$(now); "$tool" list.txt >/dev/null 2>&1; t1=$(now) ;;
    sed) t0=$(now); sed -i '1s/^/%AO/' ./*.dat; t1=$(now) ;;
    cat) t0=$(now); for f in ./*.dat; do prepend_cat "$f"; done; t1=$(now) ;;
  esac
  cd ..
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

declare -A result
for kind in big small; do
  for who in fenzulik sed cat; do
    times=()
    for _ in $(seq 1 "$rounds"); do times+=("$(time_$kind $who)"); done
    result[$kind.$who]=$(printf '%s\n' "${times[@]}" | median)
  done
done

printf '%-28s %10s %10s %10s\n' "" fenzulik "sed -i" "printf+cat"
printf '%-28s %9.3fs %9.3fs %9.3fs\n' "one file of $mib MiB" "${result[big.fenzulik]}" "${result[big.sed]}" "${result[big.cat]}"
printf '%-28s %9.3fs %9.3fs %9.3fs\n' "$count files of 2 KiB" "${result[small.fenzulik]}" "${result[small.sed]}" "${result[small.cat]}"
for kind in big small; do
  printf 'ratio %-6s fenzulik/sed %.2f  fenzulik/printf+cat %.2f\n' "$kind" \
    "$(awk -v a="${result[$kind.fenzulik]}" -v b="${result[$kind.sed]}" 'BEGIN { print a / b }')" \
    "$(awk -v a="${result[$kind.fenzulik]}" -v b="${result[$kind.cat]}" 'BEGIN { print a / b }')"
done
