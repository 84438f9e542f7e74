#!/usr/bin/env bash
# Installs every Debian 12 package the build, the program, the tests and the
# benchmarks need. Safe to run again: apt-get skips what is there.
#   --fuzz   also clang and libFuzzer, for scripts/fuzz.sh
set -euo pipefail

packages=(
    build-essential cmake dpkg-dev desktop-file-utils
    # the manual pages are made from --help; the package test lints the package
    help2man lintian appstream
    qt6-base-dev qt6-gtk-platformtheme
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth fonts-liberation openbox xdotool
    # the click-to-alert benchmark drives the program through XTest
    libxtst-dev
    python3 python3-dbf python3-dbfread perl libdbd-xbase-perl
    # chattr (an immutable index) and setpriv (read-only files, seen as another user)
    e2fsprogs util-linux
    # iCalendar export; the exports' tests read them back with other programs' readers
    libical-dev python3-vobject python3-icalendar poppler-utils
    # libpq for the server source; the server itself for the tests' private one
    libpq-dev postgresql-15
    # backups: zip files through libarchive, SHA-256 from libcrypto; zip and
    # unzip to compare with and to check the backups by hand
    libarchive-dev libssl-dev zip unzip
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# The tests start a PostgreSQL server of their own (scripts/pg-test-server.sh):
# installing the server must not make or start a cluster of the machine's.
# postgresql-common's createcluster.conf includes createcluster.d/, which its
# maintainer scripts read when postgresql-15 is configured; set before the
# first install, no main cluster is made. A machine that has postgresql-common
# already keeps its own choice.
if ! dpkg-query -W -f='${Status}' postgresql-common 2>/dev/null | grep -q "install ok installed"; then
    "${sudo_cmd[@]}" mkdir -p /etc/postgresql-common/createcluster.d
    echo "create_main_cluster = false" |
        "${sudo_cmd[@]}" tee /etc/postgresql-common/createcluster.d/orrindel-tests.conf >/dev/null
fi
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
