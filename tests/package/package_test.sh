#!/usr/bin/env bash
# Installs the build into a temporary prefix and makes the Debian package from it:
# the files land where a desktop, a software centre and man look for them, the
# menu entry and the AppStream metadata validate, the package names the runtime
# packages the program needs, every place that states the version agrees, and
# lintian finds no error and no warning. Nothing here needs the network.
#   package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*"; exit 1; }

for tool in lintian appstreamcli dpkg-parsechangelog dpkg-architecture; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

id=org.orrindel.orrindel
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/orrindel bin/orrindel-db share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
            share/icons/hicolor/16x16/apps/orrindel.png share/icons/hicolor/48x48/apps/orrindel.png \
            share/icons/hicolor/256x256/apps/orrindel.png share/icons/hicolor/scalable/apps/orrindel.svg \
            share/orrindel/clients2.ico share/orrindel/aboutketra.jpg \
            share/man/man1/orrindel.1.gz share/man/man1/orrindel-db.1.gz \
            share/doc/orrindel/changelog.gz share/doc/orrindel/copyright; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/orrindel" ] || fail "bin/orrindel is not executable"
"$prefix/bin/orrindel-db" --help | grep -q '^usage: orrindel-db' || fail "orrindel-db --help"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/$id.desktop"
else
    echo "desktop-file-validate (desktop-file-utils) missing: menu entry not validated"
fi
grep -q '^Exec=orrindel --home$' "$prefix/share/applications/$id.desktop" || fail "Exec line"
grep -q '^Icon=orrindel$' "$prefix/share/applications/$id.desktop" || fail "Icon line"
# The tree check also finds the menu entry the metadata names as its launchable.
appstreamcli validate --no-net --strict "$prefix/share/metainfo/$id.metainfo.xml"
appstreamcli validate-tree --no-net --strict "$prefix"

# Each manual page names its program and renders without a complaint from man.
for program in orrindel orrindel-db; do
    page="$prefix/share/man/man1/$program.1.gz"
    zcat "$page" | grep -q "^$program \\\\- " || fail "$program.1 has no NAME line for $program"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man $program.1: $warnings"
done

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null)
deb="$(ls "$tmp"/package/*.deb)"

# One version everywhere: the package's, both programs', the changelog's newest
# entry and the metadata's newest release.
version="$(dpkg-deb --field "$deb" Version)"
[ "$("$prefix/bin/orrindel" --version)" = "orrindel $version" ] || fail "orrindel --version is not $version"
[ "$("$prefix/bin/orrindel-db" --version)" = "orrindel-db $version" ] ||
    fail "orrindel-db --version is not $version"
zcat "$prefix/share/doc/orrindel/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's newest entry is not version $version"
release="$(grep -o -m1 '<release version="[^"]*"' "$prefix/share/metainfo/$id.metainfo.xml" | cut -d'"' -f2)"
[ "$release" = "$version" ] || fail "the metadata's newest release is $release, not $version"

depends="$(dpkg-deb --field "$deb" Depends)"
depends_on() { case ", $depends," in *", $1 "*|*", $1,"*) return 0 ;; *) return 1 ;; esac; }
for package in libqt6widgets6 qt6-qpa-plugins fonts-liberation libc6; do
    depends_on "$package" || fail "the package does not depend on $package: $depends"
done
# The program's pictures are ICO and JPEG: the package that holds those readers
# must be one the package depends on, and no other image plugins are pulled in.
plugins="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/plugins/imageformats"
for plugin in libqico.so libqjpeg.so; do
    owner="$(dpkg-query -S "$plugins/$plugin" | cut -d: -f1)"
    depends_on "$owner" || fail "$plugin comes with $owner, which the package does not depend on"
done
! depends_on qt6-image-formats-plugins || fail "the package needs no qt6-image-formats-plugins"

contents="$(dpkg-deb --contents "$deb")"
for file in ./usr/bin/orrindel ./usr/bin/orrindel-db ./usr/share/applications/$id.desktop \
            ./usr/share/metainfo/$id.metainfo.xml ./usr/share/man/man1/orrindel.1.gz \
            ./usr/share/icons/hicolor/48x48/apps/orrindel.png ./usr/share/orrindel/aboutketra.jpg \
            ./usr/share/doc/orrindel/copyright; do
    grep -q " $file\$" <<<"$contents" || fail "not in the package: $file"
done

lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $(basename "$deb")"
echo "ok: $(basename "$deb")"
