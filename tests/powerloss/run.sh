#!/usr/bin/env bash
# The power-loss pass. For each file system named, one run of the tagger over
# a small job is recorded at the block level (fz_logfs serves the image that a
# loop device writes to, and logs every write and flush); then every crash
# state of that history is rebuilt from the log, recovered as after a power
# cut (e2fsck -fy, which also replays a journal; for xfs a mount, which
# replays its log, or xfs_repair -L when that fails), checked, tagged again
# and checked again.
#
#   bash tests/powerloss/run.sh [--large] [--refuse-exchange | --both] [--jobs N]
#        [--step-sync] [--busy] [--tagger PROGRAM] [--at-most-twice] [--expect-losses]
#        [--build DIR] [--skip REASON] [FS...]
#
# FS: ext4, ext4-nojournal, ext2 (the ext2 layout, mounted by the ext4
# driver), xfs (default: all four). The states: the image at every flush
# (every write before it), and for the writes between two flushes every
# prefix and a few random subsets (fixed seed); --large takes more subsets
# and cuts every write into its 4 KiB blocks.
# A file is lost when, after the crash, it is missing or holds anything but
# its former content or "%AO" and it. The run again must then tag each file
# exactly once in all: where the crash left the run's record (a file
# RECORD.<n> in .fenzulik-run), it finishes that run and every file ends
# tagged once; where it left none, no run had begun or one had ended, so the
# files are all untagged or all tagged once, and each gets one tag more.
# Nothing but the tool's scratch names may be left beside them.
# --at-most-twice keeps the verdict for a tagger that keeps no record: after
# the run again, the former content behind at most two tags.
# --refuse-exchange runs the tagger where the exchange of two names fails
# (fz_noexchange), so that its fallback is the one recorded; --both runs each
# file system both ways. --step-sync records the run under fz_stepsync,
# which flushes the file system after each of the tagger's system calls, so
# that the disk may hold what the tagger had done at any instant. --busy
# leaves 256 MiB unsynced elsewhere during the recorded run, so that the tool
# flushes its copies one by one instead of flushing the whole file system.
# --tagger
# replaces build/fenzulik; --expect-losses turns the verdict round (the pass
# must find a loss after the crash), to show the harness catches a tagger
# that writes in the wrong order.
#
# Ends with 0 when nothing is lost or wrong, 1 when something is (or the
# harness broke), 77 when it cannot run here (it says why). Mounts, loop
# devices and files are all removed at the end, whatever happens.
set -euo pipefail

# Our mounts live in a mount namespace of our own. A process that copies the
# namespace they are in (unshare, as some tests do) keeps every file system
# mounted there alive after we unmount it: the loop device under it stays
# bound to our image, and the file system writes back into that image once
# it has been reused for another crash state.
if [ -z "${FZ_POWERLOSS_OWN_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  FZ_POWERLOSS_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build
large=0
refuse=0
step_sync=0
busy=0
at_most_twice=0
jobs=1
tagger=
expect_losses=0
skip_reason=
filesystems=()
while [ $# -gt 0 ]; do
  case $1 in
    --large) large=1 ;;
    --refuse-exchange) refuse=1 ;;
    --both) refuse=both ;;
    --jobs) jobs=$2; shift ;;
    --step-sync) step_sync=1 ;;
    --busy) busy=1 ;;
    --tagger) tagger=$2; shift ;;
    --expect-losses) expect_losses=1 ;;
    --at-most-twice) at_most_twice=1 ;;
    --build) build=$2; shift ;;
    --skip) skip_reason=$2; shift ;;
    ext4 | ext4-nojournal | ext2 | xfs) filesystems+=("$1") ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
[ ${#filesystems[@]} -gt 0 ] || filesystems=(ext4 ext4-nojournal ext2 xfs)
build=$(cd "$build" && pwd)
[ -n "$tagger" ] || tagger=$build/fenzulik
# The large pass also takes each write as its 4 KiB blocks.
subsets=2 block=0
[ $large -eq 0 ] || subsets=12 block=4096
seed=16

skip() {
  echo "power-loss pass skipped: $*"
  exit 77
}
[ -z "$skip_reason" ] || skip "$skip_reason"
[ "$(id -u)" -eq 0 ] || skip "needs root (it mounts file systems and sets up loop devices)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
[ -x "$build/fz_logfs" ] || skip "built without libfuse3 (package libfuse3-dev)"
[ $step_sync -eq 0 ] || [ -x "$build/fz_stepsync" ] || { echo "run.sh: no $build/fz_stepsync" >&2; exit 2; }
command -v fusermount3 >/dev/null || skip "no fusermount3 (package fuse3)"
[ -e /dev/loop-control ] || modprobe loop 2>/dev/null || true
losetup -f >/dev/null 2>&1 || skip "no free loop device"
for fs in "${filesystems[@]}"; do
  case $fs in
    ext4*) need=(mkfs.ext4 e2fsck); kind=ext4 ;;
    ext2) need=(mkfs.ext2 e2fsck); kind=ext4 ;;
    xfs) need=(mkfs.xfs xfs_repair); kind=xfs ;;
  esac
  for program in "${need[@]}"; do
    command -v "$program" >/dev/null || skip "no $program for $fs"
  done
  grep -qw "$kind" /proc/filesystems || modprobe "$kind" 2>/dev/null || skip "the kernel has no $kind"
done
[ -x "$tagger" ] || { echo "run.sh: $tagger is not a program" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fz-powerloss.XXXXXX")
logfs_pid=
worker_pids=()

# Everything under $work: file systems first, then the loop devices under
# them, then the served image's FUSE mount, then the files.
cleanup() {
  local pid target dev file
  # Each worker leads a process group of its own: what it runs stops too.
  for pid in "${worker_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  for pid in "${worker_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for _ in 1 2 3; do
    while read -r target; do
      [ "$target" != "$work/fuse" ] || continue
      umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
    done < <(findmnt -rn -o TARGET | grep "^$work/" | sort -r)
    while read -r dev file; do
      case $file in "$work"/*) losetup -d "$dev" 2>/dev/null || true ;; esac
    done < <(losetup -n -l -O NAME,BACK-FILE 2>/dev/null)
    losetup -n -l -O BACK-FILE 2>/dev/null | grep -q "^$work/" || break
    sleep 1
  done
  if findmnt -rn -o TARGET | grep -qx "$work/fuse"; then
    fusermount3 -u "$work/fuse" 2>/dev/null || umount -l "$work/fuse" 2>/dev/null || true
  fi
  if [ -n "$logfs_pid" ]; then
    kill "$logfs_pid" 2>/dev/null || true
    wait "$logfs_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# The job: files the list names (small ones, one over several blocks, one of
# 1 MiB), and two it does not name. Every file's bytes differ from every
# other's, so a block of one found in another shows.
tagged=(a.txt notes.txt B.DAT big.bin)
untouched=(keep.doc job.lst)
make_job() {
  mkdir "$1"
  printf 'alpha\n' >"$1/a.txt"
  seq 1 1000 >"$1/notes.txt"
  printf 'beta' >"$1/B.DAT"
  seq 1000000 1131071 >"$1/big.bin"
  printf 'keep\n' >"$1/keep.doc"
  printf '*.txt\r\nB.DAT\nbig.bin\n' >"$1/job.lst"
}
make_job "$work/expect"

tags_on() {  # tags_on FILE ORIGINAL MOST: how many tags FILE has, or nothing
  local size extra k
  [ -f "$1" ] && [ ! -L "$1" ] || return 0
  size=$(stat -c %s "$1")
  extra=$((size - $(stat -c %s "$2")))
  for ((k = 0; k <= $3; k++)); do
    [ $extra -eq $((3 * k)) ] || continue
    if cmp -s -n $((3 * k)) "$1" <(for ((i = 0; i < k; i++)); do printf '%%AO'; done) &&
      cmp -s -i $((3 * k)):0 "$1" "$2"; then
      echo $k
    fi
    return 0
  done
}
tags() { if [ "$1" = 1 ]; then echo "1 tag"; else echo "$1 tags"; fi; }

# check_file DIR NAME FEWEST MOST: NAME in DIR holds its former content behind
# FEWEST to MOST tags. Says what is wrong and fails if it does not.
check_file() {
  local dir=$1 name=$2 low=$3 high=$4 k want
  [ -e "$dir/$name" ] || { echo "$name missing"; return 1; }
  # Up to 9 tags are told as such: a file tagged once too often says so.
  k=$(tags_on "$dir/$name" "$work/expect/$name" 9)
  [ -z "$k" ] || [ "$k" -lt "$low" ] || [ "$k" -gt "$high" ] || return 0
  want="$low to $(tags "$high")"
  [ "$low" -ne "$high" ] || want=$(tags "$low")
  if [ -n "$k" ]; then
    echo "$name holds its content with $(tags "$k"), not $want"
  else
    echo "$name holds $(stat -c %s "$dir/$name") bytes, not its content with $want"
  fi
  return 1
}

# check_files DIR FEWEST MOST: every file is in DIR, each named one holds its
# former content behind FEWEST to MOST tags, the others as they were. Says
# what is wrong and fails if anything is.
check_files() {
  local dir=$1 fewest=$2 most=$3 name bad=0
  for name in "${tagged[@]}"; do check_file "$dir" "$name" "$fewest" "$most" || bad=1; done
  for name in "${untouched[@]}"; do check_file "$dir" "$name" 0 0 || bad=1; done
  return $bad
}

# count_tags DIR: for each named file in turn, how many tags it holds on its
# former content, or "?" when it is missing or holds anything else.
count_tags() {
  local name k
  for name in "${tagged[@]}"; do
    k=$(tags_on "$1/$name" "$work/expect/$name" 9)
    echo "${k:-?}"
  done
}

# has_record DIR: DIR holds the record of a run still in flight, which a run
# there finishes instead of starting anew.
has_record() {
  [ -d "$1/.fenzulik-run" ] &&
    [ -n "$(find "$1/.fenzulik-run" -maxdepth 1 -type f -regextype posix-extended -regex '.*/RECORD\.[0-9]+')" ]
}

# check_run_again DIR K...: after the run again, each named file in DIR holds
# its former content behind exactly K tags (none asked for "?"), the others
# are as they were, and nothing else is left but the tool's scratch names.
# Says what is wrong and fails if anything is.
check_run_again() {
  local dir=$1 name entry i bad=0
  shift
  local want=("$@")
  for ((i = 0; i < ${#tagged[@]}; i++)); do
    [ "${want[i]}" = "?" ] || check_file "$dir" "${tagged[i]}" "${want[i]}" "${want[i]}" || bad=1
  done
  for name in "${untouched[@]}"; do check_file "$dir" "$name" 0 0 || bad=1; done
  while read -r entry; do
    case " ${tagged[*]} ${untouched[*]} .fenzulik-run lost+found TEMP.TMP TEMP.DIR " in
      *" $entry "*) ;;
      *) echo "$entry left behind"; bad=1 ;;
    esac
  done < <(ls -A "$dir")
  return $bad
}

# in_part K...: which named files the crash left tagged and which not, when
# their tag counts (count_tags) are not all alike; fails when they are.
in_part() {
  local i first='' alike=1 done=() undone=()
  local counts=("$@")
  for ((i = 0; i < ${#tagged[@]}; i++)); do
    case ${counts[i]} in
      \?) continue ;;
      0) undone+=("${tagged[i]}") ;;
      *) done+=("${tagged[i]}") ;;
    esac
    [ -n "$first" ] || first=${counts[i]}
    [ "${counts[i]}" = "$first" ] || alike=0
  done
  [ $alike -eq 0 ] || return 1
  echo "the crash left ${done[*]} tagged, ${undone[*]} untagged, and no record of the run"
}

run_tagger() {  # run_tagger DIR OUTPUT [LAUNCHER...]: the tagger's status
  local dir=$1 output=$2 status=0
  shift 2
  (cd "$dir" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C TMPDIR="$work" \
    timeout -k 5 120 "$@" "${launch[@]}" job.lst </dev/null >"$output" 2>&1) || status=$?
  echo $status
}

# attach FILE: a loop device on FILE, checked to be on FILE (another process
# may take and free devices at the same time).
attach() {
  local dev file
  file=$(realpath "${@: -1}")
  dev=$(losetup -f --show "$@") || return 1
  [ "$(losetup -n -O BACK-FILE "$dev")" = "$file" ] || { echo "$dev is not on $file" >&2; return 1; }
  echo "$dev"
}

# detach DEV FILE: frees DEV and waits until it is no longer on FILE. The
# kernel only defers the detach while something still holds the device, such
# as a file system still mounted in another mount namespace; that file system
# could write into FILE later.
detach() {
  local file
  file=$(realpath "$2")
  losetup -d "$1"
  for _ in $(seq 300); do
    [ "$(losetup -n -O BACK-FILE "$1" 2>/dev/null)" = "$file" ] || return 0
    sleep 0.1
  done
  fail "$1 still holds $2 (its file system is mounted elsewhere)"
}

# The kernel's driver for FS: ext2 is mounted by the ext4 driver, as a
# kernel without an ext2 driver of its own does.
driver() {
  case $1 in
    ext*) echo ext4 ;;
    xfs) echo xfs ;;
  esac
}

make_image() {  # make_image FS IMAGE: a fresh file system holding the job
  local dev
  case $1 in
    ext4) truncate -s 32M "$2"; mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    ext4-nojournal) truncate -s 32M "$2"; mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=0 "$2" ;;
    ext2) truncate -s 32M "$2"; mkfs.ext2 -q -F -E lazy_itable_init=0 "$2" ;;
    # The smallest xfs there is.
    xfs) truncate -s 300M "$2"; mkfs.xfs -q -f "$2" ;;
  esac
  dev=$(attach "$2")
  mkdir -p "$work/setup"
  mount -t "$(driver "$1")" "$dev" "$work/setup"
  make_job "$work/setup/job"
  umount "$work/setup"
  detach "$dev" "$2"
}

# Records the tagger's run on a fresh image of FS into $work/writes.log, from
# $work/base.img, and checks that the run without a crash tagged every file.
record() {
  local fs=$1 dev status
  make_image "$fs" "$work/base.img"
  cp --sparse=always "$work/base.img" "$work/served.img"
  mkdir -p "$work/fuse" "$work/record"
  "$build/fz_logfs" "$work/served.img" "$work/writes.log" "$work/fuse" 2>"$work/logfs.err" &
  logfs_pid=$!
  for _ in $(seq 100); do
    [ -f "$work/fuse/image" ] && break
    kill -0 "$logfs_pid" 2>/dev/null || fail "fz_logfs did not start: $(cat "$work/logfs.err")"
    sleep 0.1
  done
  [ -f "$work/fuse/image" ] || fail "fz_logfs did not serve the image"
  # Buffered: the loop driver then writes through the page cache and turns
  # every flush the file system asks for into an fsync of the served file.
  dev=$(attach --direct-io=off "$work/fuse/image")
  mount -t "$(driver "$fs")" "$dev" "$work/record"
  local stepper=()
  [ $step_sync -eq 0 ] || stepper=("$build/fz_stepsync" "$work/record")
  # Unsynced data of another process, outside the recorded image.
  [ $busy -eq 0 ] || dd if=/dev/zero of="$work/busy.bin" bs=1M count=256 status=none
  status=$(run_tagger "$work/record/job" "$work/record.out" "${stepper[@]}")
  rm -f "$work/busy.bin"
  [ "$status" -eq 0 ] || fail "the recorded run ended with $status: $(cat "$work/record.out")"
  check_files "$work/record/job" 1 1 >"$work/record.check" ||
    fail "the run without a crash did not tag every file once: $(cat "$work/record.check")"
  umount "$work/record"
  detach "$dev" "$work/fuse/image"
  fusermount3 -u "$work/fuse"
  wait "$logfs_pid" || fail "fz_logfs ended with an error: $(cat "$work/logfs.err")"
  logfs_pid=
}

# Brings the crash image back as a system would after the power came back and
# mounts it on MOUNT; says what it had to do. Fails with 1 when it cannot be
# mounted, with 2 when no loop device could be had.
recover_and_mount() {  # recover_and_mount FS IMAGE MOUNT: the loop device
  local dev status=0
  case $1 in
    ext*)
      e2fsck -fy "$2" >"$2.fsck" 2>&1 || status=$?
      [ $status -lt 4 ] || echo "e2fsck left errors ($status)" >&2
      dev=$(attach "$2") || return 2
      mount -t ext4 "$dev" "$3" 2>/dev/null || { echo "cannot mount" >&2; echo "$dev"; return 1; } ;;
    xfs)
      # Copies of one image share its UUID, which xfs would refuse twice.
      dev=$(attach "$2") || return 2
      if ! mount -t xfs -o nouuid "$dev" "$3" 2>/dev/null; then
        echo "xfs_repair -L needed" >&2
        xfs_repair -L "$dev" >"$2.repair" 2>&1 || true
        mount -t xfs -o nouuid "$dev" "$3" 2>/dev/null || { echo "cannot mount" >&2; echo "$dev"; return 1; }
      fi ;;
  esac
  echo "$dev"
}

# Checks the states that are line W, W + jobs, ... of $work/states; a line
# per state in $work/result.W: its line, label, lost after the crash (0/1),
# wrong after the run again (0/1), tagged in part with no record (0/1), the
# run again's status, what was wrong.
worker() {
  local w=$1 fs=$2 n=0 label count extras img mnt dev before after forgot status notes recovered record
  local counts want k
  img=$work/state$w.img
  mnt=$work/state$w
  mkdir -p "$mnt"
  while read -r label count extras; do
    n=$((n + 1))
    [ $(((n - 1) % jobs)) -eq "$w" ] || continue
    # A new file each time: nothing still bound to the last one reaches it.
    rm -f "$img"
    cp --sparse=always "$work/base.img" "$img"
    # shellcheck disable=SC2086
    "$build/fz_crashlog" --block $block apply "$work/writes.log" "$img" "$count" $extras
    before=0 after=0 forgot=0 status=- notes= recovered=0 record=0
    dev=$(recover_and_mount "$fs" "$img" "$mnt" 2>"$img.notes") || recovered=$?
    [ $recovered -ne 2 ] || fail "no loop device for $label"
    if [ $recovered -eq 0 ]; then
      check_files "$mnt/job" 0 1 >"$img.before" || before=1
      mapfile -t counts < <(count_tags "$mnt/job")
      ! has_record "$mnt/job" || record=1
      if [ $record -eq 0 ] && [ $at_most_twice -eq 0 ] && in_part "${counts[@]}" >>"$img.before"; then
        forgot=1 after=1
      fi
      # Exactly once in all: the run that finishes from a record (or the one
      # that should have, having forgotten what it did) leaves one tag a
      # file; a new run adds one to each.
      want=()
      for k in "${counts[@]}"; do
        if [ $record -eq 1 ] || [ $forgot -eq 1 ]; then
          want+=(1)
        elif [ "$k" = "?" ]; then
          want+=("?")
        else
          want+=($((k + 1)))
        fi
      done
      status=$(run_tagger "$mnt/job" "$img.out")
      if [ $at_most_twice -eq 1 ]; then
        check_files "$mnt/job" 0 2 >"$img.after" || after=1
      else
        check_run_again "$mnt/job" "${want[@]}" >"$img.after" || after=1
      fi
      [ $after -eq 0 ] || [ $record -eq 0 ] || echo "the crash left the run's record" >>"$img.before"
      [ $after -eq 0 ] || sed 's/^/after the run again: /' "$img.after" >>"$img.before"
      [ "$status" -eq 0 ] || echo "it said: $(tr -d '\r' <"$img.out" | grep -v '^$' | tail -n 1)" >>"$img.before"
      notes=$(cat "$img.notes" "$img.before" | paste -sd';' | sed 's/;/; /g')
      umount "$mnt"
    else
      before=1 after=1 notes=$(paste -sd';' "$img.notes")
    fi
    [ -z "$dev" ] || detach "$dev" "$img"
    echo "$n $label $before $after $forgot $status $notes" >>"$work/result.$w"
  done <"$work/states"
  rm -f "$img" "$img".*
}

case $refuse in
  0) modes=(0) ;;
  1) modes=(1) ;;
  both) modes=(0 1) ;;
esac
verdict=0
for mode in "${modes[@]}"; do
  for fs in "${filesystems[@]}"; do
    what=$fs
    launch=("$tagger")
    if [ "$mode" -eq 1 ]; then
      what="$fs, exchange refused"
      launch=("$build/fz_noexchange" "$tagger")
    fi
    [ $step_sync -eq 0 ] || what="$what, a flush after each call"
    [ $busy -eq 0 ] || what="$what, other data unsynced"

    rm -rf "${work:?}"/result.* "$work/states" "$work/writes.log" "$work/fuse" "$work/record"
    record "$fs"
    "$build/fz_crashlog" --block $block states "$work/writes.log" $subsets $seed >"$work/states"
    worker_pids=()
    set -m
    for ((w = 0; w < jobs; w++)); do
      worker $w "$fs" &
      worker_pids+=($!)
    done
    set +m
    for pid in "${worker_pids[@]}"; do
      wait "$pid" || fail "$what: checking the crash states failed"
    done
    worker_pids=()
    cat "$work"/result.* 2>/dev/null | sort -n | cut -d' ' -f2- >"$work/results" || true
    states=$(wc -l <"$work/states")
    checked=$(wc -l <"$work/results")
    [ "$checked" -eq "$states" ] || fail "$what: $checked of $states states checked"
    lost=$(awk '$2 == 1' "$work/results" | wc -l)
    wrong=$(awk '$3 == 1' "$work/results" | wc -l)
    forgot=$(awk '$4 == 1' "$work/results" | wc -l)
    rerun_failed=$(awk '$5 != 0' "$work/results" | wc -l)
    echo "$what: $states crash states ($("$build/fz_crashlog" --block $block summary "$work/writes.log")):" \
      "$lost lost after the crash, $wrong wrong after the run again ($forgot of them tagged in part" \
      "with no record; the run again ended with a status other than 0 in $rerun_failed)"
    # The first few of each, cut in awk: a reader that stops early would end
    # awk with SIGPIPE, and the pass with it.
    awk '$2 == 1 && shown++ < 10 {label = $1; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "")
                                 print "  lost: " label ": " $0}' "$work/results"
    awk '$2 == 0 && $3 == 1 && shown++ < 10 {label = $1; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "")
                                            print "  wrong after the run again: " label ": " $0}' "$work/results"
    awk '$5 != 0 && shown++ < 3 {label = $1; status = $5; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "")
                                print "  run again: " label ": ended with " status ": " $0}' "$work/results"
    if [ $expect_losses -eq 1 ]; then
      [ "$lost" -gt 0 ] || { echo "$what: FAIL: no state lost; the harness missed the broken order"; verdict=1; }
    else
      [ "$lost" -eq 0 ] && [ "$wrong" -eq 0 ] || verdict=1
    fi
  done
done
exit $verdict
