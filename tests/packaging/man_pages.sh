#!/usr/bin/env bash
# The man pages: lint-clean, of this version, and in step with the README's
# exit-status table and the run-time error catalogue.
#   man_pages.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
# fenzulik(1) as the build makes it from its template.
pages=("$build/man/fenzulik.1" "$src/man/fzcmd.1")
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

if command -v mandoc >/dev/null; then
  for page in "${pages[@]}"; do
    out=$(mandoc -T lint -W warning "$page" 2>&1) || true
    [ -z "$out" ] || bad "mandoc -T lint $page:"$'\n'"$out"
  done
fi
if command -v man >/dev/null && man --help 2>/dev/null | grep -q -- --warnings; then
  for page in "${pages[@]}"; do
    # As Debian's lintian runs it: every warning groff and man-db have.
    out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || bad "man -l $page failed"
    [ -z "$out" ] || bad "man --warnings $page:"$'\n'"$out"
  done
elif ! command -v mandoc >/dev/null; then
  echo "neither man-db's man nor mandoc is installed: the man pages cannot be linted" >&2
  exit 77
fi

for page in "${pages[@]}"; do
  grep -q "^\.TH .*\"fenzulik $version\"" "$page" || bad "$page: .TH does not name version $version"
done

# At every width from 40 to 100 columns troff warns of nothing (such as a
# line it cannot adjust) and hyphenates no word; quoted messages and
# commands in bold come out whole: broken only between words or after a
# hyphen of their own.
if command -v groff >/dev/null; then
  warnings=$(mktemp "${TMPDIR:-/tmp}/fz-man.XXXXXX")
  trap 'rm -f "$warnings"' EXIT
  for page in "${pages[@]}"; do
    # The page's text as written, to tell its own hyphens from troff's.
    written=" $(sed -e '/^\.\\"/d' -e 's/^\.[A-Z][A-Z]* //' \
      -e 's/\\f[BIRP]//g; s/\\%//g; s/\\-/-/g; s/\\ / /g; s/"//g' "$page" | tr -s ' \n' '  ') "
    mapfile -t quoted < <(sed -n -e 's/^\.BR\? "\([^"]* [^"]*\)".*/\1/p' -e '/^\.B \([^ \\]\|\\.\)*\\ \([^ \\]\|\\.\)*$/s/^\.B //p' "$page" |
      sed -e 's/\\%//g; s/\\ / /g; s/\\-/-/g; s/\\(aq/'"'"'/g; s/\\e/\\/g')
    [ ${#quoted[@]} -gt 0 ] || bad "$page: no quoted messages found"
    for width in $(seq 40 100); do
      out=$(groff -man -Tascii -ww -rLL="${width}n" -P-cbu "$page" 2>"$warnings")
      [ ! -s "$warnings" ] || bad "$page at $width columns, troff:"$'\n'"$(cat "$warnings")"
      # A hyphen that ends a line, with the letters that follow it on the next.
      while read -r end start; do
        [[ "$written" == *"$end$start"* || "$written" == *"$end "* ]] ||
          bad "$page at $width columns: troff hyphenates '$end$start'"
      done < <(awk 'prev ~ /[[:alnum:]]-$/ {n = split(prev, w, " "); end = w[n]; sub(/^[^[:alnum:].]*/, "", end)
                     match($1, /^[[:alnum:]]*/); print end, substr($1, 1, RLENGTH)} {prev = $0}' <<<"$out")
      # Lines ending in a hyphen joined to the next; then all blanks as one.
      text=$(sed -e ':a' -e '/[[:alnum:]]-$/{N;s/-\n[[:space:]]*/-/;ba' -e '}' <<<"$out" | tr -s ' \n' '  ')
      for m in "${quoted[@]}"; do
        [[ "$text" == *"$m"* ]] || bad "$page at $width columns: '$m' is hyphenated"
      done
    done
  done
fi

# The statuses in the README's table, and the ones the man page describes.
readme_statuses=$(awk '/^## Exit status/ {on=1; next} /^## / {on=0} on && /^\|/' "$src/README.md" |
  cut -d'|' -f2 | { grep -o '[0-9]\+' || true; } | sort -un)
[ -n "$readme_statuses" ] || bad "README.md has no exit-status table under '## Exit status'"
man_section=$(awk '/^\.SH "EXIT STATUS"/ {on=1; next} /^\.SH/ {on=0} on' "$build/man/fenzulik.1")
man_statuses=$(printf '%s\n' "$man_section" | awk 'prev == ".TP" && /^\.B / {print} {prev=$0}' |
  { grep -o '[0-9]\+' || true; } | sort -un)
for n in $readme_statuses; do
  grep -qx "$n" <<<"$man_statuses" || bad "exit status $n is in README.md but not in fenzulik(1)"
done
for n in $man_statuses; do
  grep -qx "$n" <<<"$readme_statuses" || bad "exit status $n is in fenzulik(1) but not in README.md"
done

# Each run-time error the man page names carries the catalogue's own text.
error_statuses=$(printf '%s\n' "$man_section" |
  awk '/^After a run-time error report/ {on=1} on && prev == ".TP" && /^\.B / {print} {prev=$0}' |
  grep -o '[0-9]\+' || true)
[ -n "$error_statuses" ] || bad "fenzulik(1) lists no run-time errors after 'After a run-time error report'"
while read -r n; do
  name=$(grep -o "^ *[A-Za-z]* = $n," "$src/runtime/run_errors.h" | sed 's/ = .*//; s/^ *//') || true
  [ -n "$name" ] || bad "run-time error $n is not in the catalogue"
  text=$(grep -o "{RunError::$name, \"[^\"]*\"}" "$src/runtime/run_errors.h" | sed 's/^[^"]*"//; s/"}$//') || true
  [ -n "$text" ] || continue
  line=$(printf '%s\n' "$man_section" | awk -v n="$n" 'found {print; exit} $0 == ".B " n {found=1}')
  [[ "$line" == "$text"* ]] || bad "fenzulik(1) gives $n as '$line', the catalogue as '$text'"
  readme_line=$(awk '/^## Exit status/ {on=1; next} /^## / {on=0} on' "$src/README.md" |
    grep "^| *$n *|") || true
  [[ "$readme_line" == *"$text"* ]] || bad "README.md gives $n without its text '$text'"
done <<<"$error_statuses"

exit $fail
