#!/usr/bin/env bash
# How long a writer waits for a file that a run holds, while another process
# has unsynced data on the same file system: the run holds each file of a
# batch until its turn, so the wait is about the batch's flush.
#   bash bench/writer_wait.sh [MiB of other data (1536)] [rounds (5)] [PROGRAM...]
# Each PROGRAM (default build/fenzulik) tags 256 files of 2 KiB in the
# temporary directory while `dd` leaves that much data unsynced beside them;
# once the run holds the last file of its first batch (all the batch's copies
# built), a writer opens the second file for appending: it waits for that
# file's turn, after the batch's flush. Prints the median wait of each
# program, and its spread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mib=${1:-1536}
rounds=${2:-5}
shift $(($# > 2 ? 2 : $#))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/fenzulik")
work=$(mktemp -d "${TMPDIR:-/tmp}/fenzulik-wait.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1000000 }'; }
# Random bytes: data the disk cannot take in at once (zeros may not stay
# unsynced); made once, copied anew for each run.
head -c $((mib << 20)) /dev/urandom >"$work/seed.bin"
declare -A waits=()
for ((round = 1; round <= rounds; round++)); do
  for program in "${programs[@]}"; do
    dir="$work/job"
    rm -rf "$dir" "$work/other.bin"
    sync
    mkdir "$dir"
    for i in $(seq -w 0 255); do head -c 2048 /dev/urandom >"$dir/f$i.dat"; done
    printf '*.dat\r\n' >"$dir/L"
    cp "$work/seed.bin" "$work/other.bin"
    inode=$(stat -c %i "$dir/f255.dat")
    (cd "$dir" && exec "$program" L >/dev/null 2>&1) &
    run=$!
    # Once the run holds the batch's last file under its lease.
    until grep -q "LEASE.*:$inode " /proc/locks; do
      kill -0 $run 2>/dev/null || break
      sleep 0.0005
    done
    started=$(now)
    exec 3>>"$dir/f001.dat"
    waited=$(($(now) - started))
    exec 3>&-
    wait $run || true
    waits[$program]+="$waited "
    printf 'round %d  %-40s %6.1f ms\n' "$round" "$program" "$(ms "$waited")" >&2
  done
done
for program in "${programs[@]}"; do
  read -r -a all <<<"${waits[$program]}"
  sorted=$(printf '%s\n' "${all[@]}" | sort -n)
  median=$(echo "$sorted" | sed -n "$(((${#all[@]} + 1) / 2))p")
  printf '%-40s median %7s ms  (%s to %s)\n' "$program" "$(ms "$median")" \
    "$(ms "$(echo "$sorted" | head -n1)")" "$(ms "$(echo "$sorted" | tail -n1)")"
done
