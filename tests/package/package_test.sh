#!/usr/bin/env bash
# Installs the build into a temporary prefix and makes the Debian package from it:
# the files land where a desktop looks for them, the menu entry validates, and the
# package names the runtime packages the program needs.
#   package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for file in bin/orrindel bin/orrindel-db share/applications/orrindel.desktop \
            share/icons/hicolor/16x16/apps/orrindel.png share/icons/hicolor/48x48/apps/orrindel.png \
            share/icons/hicolor/256x256/apps/orrindel.png share/icons/hicolor/scalable/apps/orrindel.svg \
            share/orrindel/clients2.ico share/orrindel/aboutketra.jpg; do
    [ -f "$tmp/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ -x "$tmp/prefix/bin/orrindel" ] || { echo "bin/orrindel is not executable"; exit 1; }
"$tmp/prefix/bin/orrindel" --version | grep -q '^orrindel [0-9]' || { echo "orrindel --version"; exit 1; }
"$tmp/prefix/bin/orrindel-db" --help | grep -q '^usage: orrindel-db' || { echo "orrindel-db --help"; exit 1; }

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$tmp/prefix/share/applications/orrindel.desktop"
else
    echo "desktop-file-validate (desktop-file-utils) missing: menu entry not validated"
fi
grep -q '^Exec=orrindel --home$' "$tmp/prefix/share/applications/orrindel.desktop"

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null)
deb="$(ls "$tmp"/package/*.deb)"
depends="$(dpkg-deb --field "$deb" Depends)"
for package in libqt6widgets6 qt6-qpa-plugins qt6-image-formats-plugins fonts-liberation libc6; do
    case ", $depends," in
        *", $package "*|*", $package,"*) ;;
        *) echo "the package does not depend on $package: $depends"; exit 1 ;;
    esac
done
contents="$(dpkg-deb --contents "$deb")"
for file in ./usr/bin/orrindel ./usr/bin/orrindel-db ./usr/share/applications/orrindel.desktop \
            ./usr/share/icons/hicolor/48x48/apps/orrindel.png ./usr/share/orrindel/aboutketra.jpg; do
    grep -q " $file\$" <<<"$contents" || { echo "not in the package: $file"; exit 1; }
done
echo "ok: $(basename "$deb")"
