#!/usr/bin/env bash
# cpack -G DEB gives a package with the expected fields and contents, whose
# programs work once unpacked, and which dpkg installs and removes cleanly
# (in a private root, never the system's own).
#   deb_package.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
for tool in dpkg-deb dpkg cpack; do
  command -v $tool >/dev/null || { echo "$tool is not installed: the Debian package cannot be built and checked here" >&2; exit 77; }
done
. "$src/tests/packaging/job.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/fz-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

pack() {  # pack DIR [VAR=value...]: the package, from a cpack run into DIR
  local dir=$1
  shift
  (cd "$build" && env -u SOURCE_DATE_EPOCH "$@" cpack -G DEB -B "$dir") >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  local deb=$dir/fenzulik_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { ls "$dir" >&2; fail "no $deb"; }
}
pack "$work/pkg"
deb=$work/pkg/fenzulik_${version}_$(dpkg --print-architecture).deb

# Reproducible: every time in it is the last commit's (else the changelog's),
# or SOURCE_DATE_EPOCH when given, so two packs of one tree are the same bytes.
field_at() { tail -c +$(($2 + 1)) "$1" | head -c "$3" | tr -d ' '; }
stamps() { stamps_of "$1" 2>&1 | sort -u; }
stamps_of() {  # the times of the ar members (from their headers) and of every member of the tar files
  local deb=$1 x at=8 size
  while [ $at -lt "$(stat -c %s "$deb")" ]; do
    field_at "$deb" $((at + 16)) 12
    echo
    size=$(field_at "$deb" $((at + 48)) 10)
    at=$((at + 60 + size + size % 2))
  done
  x=$(mktemp -d "$work/x.XXXXXX")
  (cd "$x" && ar x "$deb" && for t in control.tar.* data.tar.*; do
    TZ=UTC tar --full-time -tvf "$t" | awk '{print $4 " " $5}' | xargs -I{} date -u -d {} +%s
  done)
}
if expected=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then :
elif command -v dpkg-parsechangelog >/dev/null; then expected=$(dpkg-parsechangelog -l "$src/CHANGELOG" -S Timestamp)
else expected=""
fi
if [ -n "$expected" ]; then
  [ "$(stamps "$deb")" = "$expected" ] || fail "times in the package other than $expected: $(stamps "$deb" | tr '\n' ' ')"
fi
pack "$work/again" SOURCE_DATE_EPOCH=1000000000
[ "$(stamps "$work/again/$(basename "$deb")")" = 1000000000 ] || fail "SOURCE_DATE_EPOCH=1000000000 is not the package's time"
pack "$work/again"
cmp "$deb" "$work/again/$(basename "$deb")" || fail "two packs of one tree differ"

dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb -I cannot read the package"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = fenzulik ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" == *?"<"*"@"*">" ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ "$(head -n1 <<<"$description")" == *"$FZ_TAG"* ]] || fail "short description: $(head -n1 <<<"$description")"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: $description"
if command -v dpkg-shlibdeps >/dev/null; then
  [[ "$(field Depends)" == *libc6* ]] || fail "Depends, from dpkg-shlibdeps: $(field Depends)"
fi

dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents"
for f in ./usr/bin/fenzulik ./usr/bin/fzcmd ./usr/share/man/man1/fenzulik.1.gz \
  ./usr/share/man/man1/fzcmd.1.gz ./usr/share/doc/fenzulik/copyright \
  ./usr/share/doc/fenzulik/changelog.gz; do
  grep -qx "$f" "$work/contents" || fail "$f is not in the package"
done

dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/fenzulik
# Kept compressed, as Debian keeps the docs that are not small.
[ -f "$doc/README.md.gz" ] && [ ! -e "$doc/README.md" ] || fail "the README is not kept as README.md.gz"
cmp -s "$doc/copyright" "$src/COPYRIGHT" || fail "the package's copyright file is not COPYRIGHT"
grep -q '^Upstream-Contact: .*<[^>]*@[^>]*>$' "$doc/copyright" || fail "the copyright file's Upstream-Contact has no address"
if command -v dpkg-parsechangelog >/dev/null; then
  gzip -dc "$doc/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's latest entry is not version $version"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$(field Maintainer)" ] ||
    fail "the changelog's latest entry is not signed by the package's maintainer"
fi
# Debian's own checks: no error and no warning (an override says why beside it).
if command -v lintian >/dev/null; then
  # Its caches go to our own directory, removed with it.
  TMPDIR=$work lintian --pedantic --display-info --show-overrides --fail-on error,warning "$deb" \
    >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian finds fault with the package"; }
fi
run_job "$work/root/usr/bin" "$work/job"
run_job "$work/root/usr/bin" "$work/job-comspec" COMSPEC="$work/root/usr/bin/fzcmd"

# dpkg -i and dpkg -r against a database of our own.
admin=$work/dpkg-root
mkdir -p "$admin/var/lib/dpkg/info" "$admin/var/lib/dpkg/updates"
: >"$admin/var/lib/dpkg/status"
dpkg=(dpkg --root="$admin" --log=/dev/null --force-not-root --force-depends --force-script-chrootless)
"${dpkg[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ -x "$admin/usr/bin/fenzulik" ] || fail "dpkg -i did not install /usr/bin/fenzulik"
"${dpkg[@]}" -r fenzulik >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
left=$(find "$admin" -path "$admin/var/lib/dpkg" -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg -r left files behind: $left"

# A maintainer named at configure time signs the changelog too.
if command -v dpkg-parsechangelog >/dev/null; then
  signed=$work/signed
  cmake -S "$src" -B "$signed" -DFZ_TESTS=OFF -DFZ_MAINTAINER='A Packager <packager@example.org>' \
    >"$work/signed.log" 2>&1 && cmake --build "$signed" --target install_docs >>"$work/signed.log" 2>&1 ||
    { cat "$work/signed.log" >&2; fail "a build tree with FZ_MAINTAINER set"; }
  gzip -dc "$signed/doc/changelog.gz" >"$work/signed-changelog"
  [ "$(dpkg-parsechangelog -l "$work/signed-changelog" -S Maintainer)" = 'A Packager <packager@example.org>' ] ||
    fail "FZ_MAINTAINER does not sign the changelog: $(grep '^ -- ' "$work/signed-changelog")"
fi
