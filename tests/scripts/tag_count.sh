# Shared by the kill and race scripts: how many tags each file of a job
# carries, told by digests, so that a check costs one md5sum however many
# files there are. A file whose former content itself begins with the tag
# still counts right: each count has a digest of its own.
# The sourcing script sets $build (whose facts.sh gives the tag and the
# scratch names) and the arrays `listed` (the files the list names) and
# `unlisted` (the others, the list file among them).
#   job_table REF        REF holds the job as made: learns the digest of each
#                        file behind 0 to 3 tags
#   job_tags DIR         fills tags[NAME]: 0 to 3, "other" for any other
#                        content, "missing"
#   job_check DIR K      every listed file of DIR holds K tags, every other
#                        none, and no name is there but theirs and the
#                        scratch files'; else says what is wrong and fails
#   job_census           how many listed files hold each count in tags[],
#                        say "6 with 0, 2 with 1"
#   job_after_stop DIR STATUS
#                        after a run of DIR stopped (ended with STATUS): sets
#                        stop_state (what it left), after_want (the tags a
#                        run again must leave) and adds what is wrong to said[]
#   job_after_rerun DIR STATUS OUTPUT
#                        after that run again: adds what is wrong to said[]
. "$build/facts.sh"
# The directory a run keeps while in flight and removes at its end; the run
# is unfinished while a record (RECORD.n) is in it.
FZ_RUN_RECORD=${FZ_RUN_DIRECTORY:-.fenzulik-run}
record_left() {
  compgen -G "$1/$FZ_RUN_RECORD/RECORD.*" >/dev/null
}

job_table() {
  local ref=$1 name k prefix= sum t
  declare -gA job_digest=()
  t=$(mktemp -d "${TMPDIR:-/tmp}/fz-table.XXXXXX")
  for k in 0 1 2 3; do
    for name in "${listed[@]}" "${unlisted[@]}"; do
      { printf '%s' "$prefix"; cat "$ref/$name"; } >"$t/$name"
    done
    while read -r sum name; do job_digest["$sum $name"]=$k; done < <(cd "$t" && md5sum -- *)
    prefix+=$FZ_TAG
  done
  rm -rf "$t"
}

job_tags() {
  local dir=$1 sum name
  declare -gA tags=()
  for name in "${listed[@]}" "${unlisted[@]}"; do tags[$name]=missing; done
  while read -r sum name; do
    [ -f "$dir/$name" ] && [ ! -L "$dir/$name" ] || continue
    tags[$name]=${job_digest["$sum $name"]:-other}
  done < <(cd "$dir" && md5sum -- "${listed[@]}" "${unlisted[@]}" 2>/dev/null)
}

job_census() {
  local name
  declare -A n=()
  for name in "${listed[@]}"; do n[${tags[$name]}]=$((${n[${tags[$name]}]:-0} + 1)); done
  for name in "${!n[@]}"; do printf '%s with %s\n' "${n[$name]}" "$name"; done | sort -k3 | paste -sd',' | sed 's/,/, /g'
}

# The first few names of a kind, and how many more there are.
some_of() {
  local shown=("${@:1:4}")
  printf '%s' "${shown[*]}"
  [ $# -le 4 ] || printf ' and %d more' $(($# - 4))
}

job_check() {
  local dir=$1 want=$2 name bad=() changed=() strays=()
  job_tags "$dir"
  for name in "${listed[@]}"; do [ "${tags[$name]}" = "$want" ] || bad+=("$name:${tags[$name]}"); done
  for name in "${unlisted[@]}"; do [ "${tags[$name]}" = 0 ] || changed+=("$name:${tags[$name]}"); done
  declare -A known=(["$FZ_WORK_LIST"]=1 ["$FZ_HOLDING_FILE"]=1)
  for name in "${listed[@]}" "${unlisted[@]}"; do known[$name]=1; done
  for name in $(cd "$dir" && ls -A); do [ -n "${known[$name]:-}" ] || strays+=("$name"); done
  [ ${#bad[@]} -eq 0 ] && [ ${#changed[@]} -eq 0 ] && [ ${#strays[@]} -eq 0 ] && return 0
  local said=()
  [ ${#bad[@]} -eq 0 ] || said+=("not $want tags ($(job_census)): $(some_of "${bad[@]}")")
  [ ${#changed[@]} -eq 0 ] || said+=("unlisted but changed: $(some_of "${changed[@]}")")
  [ ${#strays[@]} -eq 0 ] || said+=("left behind: $(some_of "${strays[@]}")")
  local IFS=$'\t'
  echo "${said[*]}" | sed 's/\t/; /g'
  return 1
}

# The last line a run printed, without the CR.
last_said() {
  tr -d '\r' <"$1" | grep -v '^$' | tail -n 1 || true
}

# A stopped run leaves each file with no tag or one and keeps its record
# unless it finished; run again, it tags only what is left. Where no record
# is left the run again is a run of its own: one more tag everywhere.
job_after_stop() {
  local dir=$1 status=$2 record=0 census f
  ! record_left "$dir" || record=1
  job_tags "$dir"
  census=$(job_census)
  stop_state="$census, $([ $record -eq 1 ] && echo "$FZ_RUN_RECORD left" || echo "no $FZ_RUN_RECORD")"
  for f in "${listed[@]}"; do
    case ${tags[$f]} in 0 | 1) ;; *) said+=("after the stop $f: ${tags[$f]}") ;; esac
  done
  for f in "${unlisted[@]}"; do [ "${tags[$f]}" = 0 ] || said+=("after the stop $f changed"); done
  [ "$status" -ne 0 ] || [ $record -eq 0 ] || said+=("a run that finished left $FZ_RUN_RECORD")
  after_want=1
  if [ $record -eq 0 ]; then
    case $census in
      "${#listed[@]} with 0") ;;
      "${#listed[@]} with 1") after_want=2 ;;
      *) said+=("a run stopped part way must leave $FZ_RUN_RECORD") ;;
    esac
  fi
}

job_after_rerun() {
  local dir=$1 status=$2 out=$3 problem
  [ "$status" -eq 0 ] || said+=("the run again ended with $status: $(last_said "$out")")
  [ ! -e "$dir/$FZ_RUN_RECORD" ] || said+=("the run again left $FZ_RUN_RECORD")
  problem=$(job_check "$dir" "$after_want") || said+=("after the run again $problem")
}

# said[] as one line.
said_line() {
  local IFS=$'\t'
  echo "${said[*]}" | sed 's/\t/; /g'
}
