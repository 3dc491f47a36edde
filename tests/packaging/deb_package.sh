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

(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$work/pkg/fenzulik_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/pkg" >&2; fail "no $deb"; }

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
cmp -s "$doc/copyright" "$src/COPYRIGHT" || fail "the package's copyright file is not COPYRIGHT"
if command -v dpkg-parsechangelog >/dev/null; then
  gzip -dc "$doc/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's latest entry is not version $version"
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
