#!/usr/bin/env bash
# Runs of fenzulik killed (SIGKILL) at random instants on real file systems,
# each run again after its kill: every listed file must end with its former
# content behind exactly one tag, the others as they were. Also a plain run
# on each (every file tagged, status 0), and a disk that fills up part way
# through a run (status 61), run again once room is made: every file tagged
# exactly once.
#
#   bash tests/scripts/kill_random.sh [--rounds R (5)] [--files F (400)]
#        [--seed S (16)] [--build DIR] [--tagger PROGRAM] [--skip REASON]
#        [FS...]
#
# FS: ext4, ext4-nojournal, ext2 (that layout, mounted as ext4), xfs, btrfs,
# tmpfs, exfat and ntfs (through FUSE: no exchange of names, no modes, and on
# exfat no hard links); default: all. Each is a new image on a loop device (a
# tmpfs of its size for tmpfs), mounted in a mount namespace of our own, and
# everything is removed at the end, whatever happens.
# The kills fall one in each of R equal slices of a plain run's span (and a
# little past it), at a point in the slice the seed picks. A kill that came
# after the run finished is the finished-anyway case: no record left, and
# the run again tags each file once more.
#
# --tagger runs another tagger instead of build/fenzulik (CTest checks the
# harness with resuming_tagger.py, which must pass).
#
# Prints, per file system, each check and what was wrong. Ends with 0 when
# nothing failed, 1 when something did (or the harness broke), 77 when it
# cannot run here (it says why).
set -euo pipefail

# Our mounts live in a namespace of our own: a process that copies the one
# they are in keeps them alive after we unmount them (see the power-loss pass).
if [ -z "${FZ_KILL_RANDOM_OWN_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  FZ_KILL_RANDOM_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build
rounds=5 files=400 seed=16 skip_reason= tagger=
filesystems=()
all=(ext4 ext4-nojournal ext2 xfs btrfs tmpfs exfat ntfs)
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --files) files=$2; shift ;;  # up to 1000: f000.txt to f999.txt
    --seed) seed=$2; shift ;;
    --build) build=$2; shift ;;
    --tagger) tagger=$2; shift ;;
    --skip) skip_reason=$2; shift ;;
    ext4 | ext4-nojournal | ext2 | xfs | btrfs | tmpfs | exfat | ntfs) filesystems+=("$1") ;;
    *) echo "kill_random.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
[ ${#filesystems[@]} -gt 0 ] || filesystems=("${all[@]}")
build=$(cd "$build" && pwd)
tool=${tagger:-$build/fenzulik}
[ -x "$tool" ] || { echo "no program $tool (bash scripts/build)" >&2; exit 2; }

skip() {
  echo "skipped: $*"
  exit 77
}
[ -z "$skip_reason" ] || skip "$skip_reason"
interpreter=$(sed -n '1s/^#! *\([^ ]*\).*/\1/p' "$tool")
[ -z "$interpreter" ] || [ -x "$interpreter" ] || skip "no $interpreter for $tool"
[ "$(id -u)" -eq 0 ] || skip "needs root (it makes file systems on loop devices and mounts them)"
need_loop=0
for fs in "${filesystems[@]}"; do
  case $fs in
    ext4 | ext4-nojournal) need=(mkfs.ext4:e2fsprogs) kind=ext4 ;;
    ext2) need=(mkfs.ext2:e2fsprogs) kind=ext4 ;;
    xfs) need=(mkfs.xfs:xfsprogs) kind=xfs ;;
    btrfs) need=(mkfs.btrfs:btrfs-progs) kind=btrfs ;;
    tmpfs) need=() kind=tmpfs ;;
    exfat) need=(mkfs.exfat:exfatprogs mount.exfat-fuse:exfat-fuse) kind=fuseblk ;;
    ntfs) need=(mkfs.ntfs:ntfs-3g ntfs-3g:ntfs-3g) kind=fuseblk ;;
  esac
  [ "$fs" = tmpfs ] || need_loop=1
  for program in "${need[@]}" fallocate:util-linux; do
    command -v "${program%%:*}" >/dev/null || skip "no ${program%%:*} for $fs (package ${program#*:})"
  done
  if [ "$kind" = fuseblk ]; then
    [ -c /dev/fuse ] || skip "no /dev/fuse for $fs"
  fi
  grep -qw "$kind" /proc/filesystems || modprobe "${kind%blk}" 2>/dev/null || skip "the kernel has no $kind for $fs"
done
if [ $need_loop -eq 1 ]; then
  [ -e /dev/loop-control ] || modprobe loop 2>/dev/null || true
  losetup -f >/dev/null 2>&1 || skip "no free loop device"
fi
. "$here/tag_count.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/fz-kill-random.XXXXXX")
running=
cleanup() {
  local target dev file
  [ -z "$running" ] || { kill -KILL "$running" 2>/dev/null; wait "$running" 2>/dev/null; } || true
  cd /
  for _ in 1 2 3; do
    while read -r target; do
      umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
    done < <(findmnt -rn -o TARGET | grep "^$work/" | sort -r)
    while read -r dev file; do
      case $file in "$work"/*) losetup -d "$dev" 2>/dev/null || true ;; esac
    done < <(losetup -n -l -O NAME,BACK-FILE 2>/dev/null)
    losetup -n -l -O BACK-FILE 2>/dev/null | grep -q "^$work/" || break
    sleep 1
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The job: F small files of sizes from a few bytes to two blocks, each unlike
# every other, and one of 1 MiB; two files the list does not name. For the
# full disk, one file larger than the room left, listed after the first 300
# small ones (more than a batch of copies built ahead).
make_job() {  # make_job DIR HUGE_MIB
  local dir=$1 i line name
  mkdir -p "$dir"
  for ((i = 0; i < files; i++)); do
    printf -v line 'file %03d of the job\r\n' "$i"
    printf -v name 'f%03d.txt' "$i"
    local body=$line reps=$(((i * 37) % 400))
    while [ $reps -gt 0 ]; do body+=$line; reps=$((reps - 1)); done
    printf '%s' "$body" >"$dir/$name"
  done
  seq 1 150000 | head -c 1048576 >"$dir/big.bin"
  printf 'keep\n' >"$dir/keep.doc"
  printf '*.txt\r\nbig.bin\r\n' >"$dir/job.lst"
  if [ "${2:-0}" -gt 0 ]; then
    head -c $(($2 << 20)) /dev/zero | tr '\0' 'h' >"$dir/huge.bin"
    printf 'f0*.txt\r\nf1*.txt\r\nf2*.txt\r\nhuge.bin\r\n' >"$dir/job.lst"
    for i in 3 4 5 6 7 8 9; do printf 'f%d*.txt\r\n' $i >>"$dir/job.lst"; done
    printf 'big.bin\r\n' >>"$dir/job.lst"
  fi
}
set_names() {  # set_names DIR: listed and unlisted as DIR holds them
  listed=() unlisted=(keep.doc job.lst)
  local f
  for f in "$1"/*.txt "$1"/*.bin; do listed+=("${f##*/}"); done
}
# Room left on a full disk, and the file that cannot fit in it.
room_mib=8 huge_mib=24
make_job "$work/ref"
make_job "$work/ref-full" $huge_mib

# attach FILE: a loop device on FILE, checked to be on FILE.
attach() {
  local dev file
  file=$(realpath "$1")
  dev=$(losetup -f --show "$1") || return 1
  [ "$(losetup -n -O BACK-FILE "$dev")" = "$file" ] || { echo "$dev is not on $file" >&2; return 1; }
  echo "$dev"
}

# mount_fs FS MOUNT: a new file system of kind FS on MOUNT; its loop device
# is added to loops[].
loops=()
mount_fs() {
  local fs=$1 mnt=$2 img=$work/$1.img dev
  mkdir -p "$mnt"
  if [ "$fs" = tmpfs ]; then
    mount -t tmpfs -o size=64m tmpfs "$mnt"
    return
  fi
  case $fs in
    xfs) truncate -s 300M "$img" ;;  # the smallest xfs there is
    btrfs) truncate -s 160M "$img" ;;
    # Larger clusters and the room ntfs keeps for its file table.
    exfat | ntfs) truncate -s 128M "$img" ;;
    *) truncate -s 64M "$img" ;;
  esac
  case $fs in
    ext4) mkfs.ext4 -q -F "$img" ;;
    ext4-nojournal) mkfs.ext4 -q -F -O ^has_journal "$img" ;;
    ext2) mkfs.ext2 -q -F "$img" ;;
    xfs) mkfs.xfs -q -f "$img" ;;
    # Data and metadata share their room, so that a full disk is full of both.
    btrfs) mkfs.btrfs -q -f --mixed "$img" >/dev/null ;;
    exfat) mkfs.exfat "$img" >/dev/null ;;
    ntfs) mkfs.ntfs -q -F -Q "$img" >/dev/null 2>&1 ;;
  esac
  dev=$(attach "$img")
  loops+=("$dev")
  case $fs in
    ext2) mount -t ext4 "$dev" "$mnt" ;;
    exfat) mount.exfat-fuse "$dev" "$mnt" >/dev/null ;;
    ntfs) ntfs-3g "$dev" "$mnt" ;;
    *) mount "$dev" "$mnt" ;;
  esac
}

# Takes all the room there is on the file system of DIR into files under
# DIR, then frees ROOM MiB of it.
fill_up() {  # fill_up DIR ROOM_MIB
  local dir=$1 n=0 size
  mkdir -p "$dir"
  head -c $(($2 << 20)) /dev/zero >"$dir/room" || return 1
  for size in 64M 8M 1M 64K 4K; do
    while fallocate -l $size "$dir/fill.$n" 2>/dev/null; do n=$((n + 1)); done
    rm -f "$dir/fill.$n"
  done
  # Where room cannot be claimed without writing it (FUSE), it is written.
  if [ $n -eq 0 ]; then
    head -c 1T /dev/zero >"$dir/fill.0" 2>/dev/null || true
  fi
  rm "$dir/room"
  sync -f "$dir"
}

now_us() { echo $(($(date +%s%N) / 1000)); }

run_tool() {  # run_tool DIR OUT: the status
  local status=0
  (cd "$1" && timeout -k 5 300 "$tool" job.lst </dev/null >"$2" 2>&1) || status=$?
  echo $status
}

verdict=0
report() {  # report FS WHAT: prints WHAT, and the failures in said[]
  if [ ${#said[@]} -eq 0 ]; then
    echo "  $2: ok"
  else
    echo "  $2: FAIL: $(said_line)"
    verdict=1
  fi
}

RANDOM=$seed
for fs in "${filesystems[@]}"; do
  started=$SECONDS
  mnt=$work/mnt-$fs
  mount_fs "$fs" "$mnt"
  echo "$fs:"
  set_names "$work/ref"
  job_table "$work/ref"

  # A plain run: every file tagged once. The shorter of two sets where the
  # kills fall (the first on a new file system may take longer).
  span=
  for plain in 1 2; do
    rm -rf "$mnt/job" && cp -r "$work/ref" "$mnt/job"
    said=()
    t0=$(now_us)
    status=$(run_tool "$mnt/job" "$work/plain.out")
    took=$(($(now_us) - t0))
    [ -n "$span" ] && [ "$span" -lt "$took" ] || span=$took
    [ "$status" -eq 0 ] || said+=("it ended with $status: $(last_said "$work/plain.out")")
    problem=$(job_check "$mnt/job" 1) || said+=("$problem")
    report "$fs" "a plain run over ${#listed[@]} files ($((took / 1000)) ms)"
  done

  for ((round = 0; round < rounds; round++)); do
    rm -rf "$mnt/job" && cp -r "$work/ref" "$mnt/job"
    after=$(((round * 32768 + RANDOM) * span / 32768 / rounds * 11 / 10))
    said=()
    (cd "$mnt/job" && exec "$tool" job.lst </dev/null >"$work/stop.out" 2>&1) &
    running=$!
    sleep "$((after / 1000000)).$(printf '%06d' $((after % 1000000)))"
    kill -KILL "$running" 2>/dev/null || true
    status=0
    wait "$running" 2>/dev/null || status=$?
    running=
    job_after_stop "$mnt/job" "$status"
    how=killed
    [ "$status" -eq 137 ] || how="ended with $status"
    status=$(run_tool "$mnt/job" "$work/again.out")
    job_after_rerun "$mnt/job" "$status" "$work/again.out"
    report "$fs" "SIGKILL after $((after / 1000)) ms ($how; left $stop_state)"
  done

  # A full disk part way through: the run ends with 61, and once room is
  # made a run again tags every file once.
  set_names "$work/ref-full"
  job_table "$work/ref-full"
  rm -rf "$mnt/job" && cp -r "$work/ref-full" "$mnt/job"
  said=()
  fill_up "$mnt/fill" $room_mib
  status=$(run_tool "$mnt/job" "$work/full.out")
  [ "$status" -eq 61 ] || said+=("the run on a full disk ended with $status, not 61: $(last_said "$work/full.out")")
  job_after_stop "$mnt/job" "$status"
  full_state=$stop_state
  rm -rf "$mnt/fill"
  sync -f "$mnt"
  status=$(run_tool "$mnt/job" "$work/again.out")
  job_after_rerun "$mnt/job" "$status" "$work/again.out"
  report "$fs" "a disk full after ${room_mib} MiB (left $full_state)"
  rm -rf "$mnt/job"
  umount "$mnt"
  for dev in "${loops[@]}"; do losetup -d "$dev"; done
  loops=()
  echo "  ($((SECONDS - started)) s)"
done
exit $verdict
