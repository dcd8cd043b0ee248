#!/usr/bin/env bash
# debian_package.sh BUILD_DIR: builds the Debian package from the build as it
# stands (scripts/package --no-build) and checks its files, its fields, its
# Depends and lintian's verdict (no error, no warning). About a minute: the
# suite registers it only with -DTAVRELO_PACKAGE_TEST=ON. Answers 77 when a
# tool it needs is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dpkg-deb dpkg-shlibdeps lintian apt-cache; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$("$source_dir/scripts/package" --no-build "$build" | tail -1)
version=$(sed -n 's/^#define TAVRELO_VERSION "\(.*\)"$/\1/p' "$build/generated/include/version.hpp")
[ "$(basename "$deb")" = "tavrelo_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is $deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tavrelo ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

id=io.tavrelo.desktop-player
expected="./usr/bin/tavrelo -> ../lib/tavrelo/tavrelo
./usr/lib/tavrelo/libtavrelo_taglib.so
./usr/lib/tavrelo/tavrelo
./usr/share/applications/$id.desktop
./usr/share/doc/tavrelo/changelog.gz
./usr/share/doc/tavrelo/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/tavrelo.1.gz
./usr/share/metainfo/$id.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
[ "$files" = "$expected" ] || { diff <(echo "$expected") <(echo "$files") >&2 || true; fail "the package's files differ"; }

# The libraries the program links and those it opens on first use, each a
# package of the distribution.
depends=$(field Depends)
echo "Depends: $depends"
names=$(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ' '\n' | sed '/^$/d')
for p in libc6 libsqlite3-0 libtag1v5 libstdc++6 libwebkit2gtk-4.1-0 libgtk-3-0 libavformat59 libavcodec59 \
         libasound2 libvips42 libcurl4 libsoxr0 libayatana-appindicator3-1 libsecret-1-0 libnotify4 libtbb12 libssl3; do
  grep -Fqx "$p" <<<"$names" || fail "Depends lacks $p"
done
for p in $names; do
  apt-cache show "$p" >/dev/null 2>&1 || fail "Depends names $p, which no archive offers"
done

lintian --fail-on error,warning "$deb" >"$build/package/lintian.log" 2>&1 || { cat "$build/package/lintian.log"; fail "lintian"; }
echo "debian package: ok ($deb)"
