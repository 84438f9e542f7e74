#!/usr/bin/env bash
# A private PostgreSQL server for the tests: its own data folder, listening
# only on a unix socket in that folder (no TCP port), owned by an
# unprivileged user. The machine's own clusters are never touched.
#
#   scripts/pg-test-server.sh start DIR   # prints the connection string
#   scripts/pg-test-server.sh stop DIR
#
# DIR/data holds the cluster, DIR/socket the socket, DIR/server.log the log.
# The connection string names the socket folder and the database "orrindel"
# (made at start) for the user the server runs as, with no password: the
# socket's folder is readable only by that user and by the one starting it.
set -euo pipefail
action="${1:-}"
dir="${2:-}"
if [ -z "$action" ] || [ -z "$dir" ]; then
    echo "usage: scripts/pg-test-server.sh start|stop DIR" >&2
    exit 2
fi
bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "pg-test-server: no PostgreSQL server binaries (install postgresql-15)" >&2
    exit 1
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

# The server refuses to run as root; then it runs as the postgres system user.
as=()
owner="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
    owner=postgres
    as=(setpriv --reuid=postgres --regid=postgres --init-groups --)
fi

case "$action" in
start)
    mkdir -p "$dir/socket"
    if [ "$(id -u)" -eq 0 ]; then
        # The server's user must pass through the folder to reach its data,
        # and the one starting the tests reaches the socket too.
        chmod 755 "$dir"
    fi
    if [ ! -f "$dir/data/PG_VERSION" ]; then
        rm -rf "$dir/data"
        mkdir -p "$dir/data"
        if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$dir/data" "$dir/socket"; fi
        chmod 700 "$dir/data" "$dir/socket"
        "${as[@]}" "$bindir/initdb" -D "$dir/data" -U "$owner" -A trust -E UTF8 \
            --locale=C.UTF-8 --no-instructions >"$dir/initdb.log" 2>&1 \
            || { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    if [ "$(id -u)" -eq 0 ]; then
        touch "$dir/server.log" && chown postgres:postgres "$dir/server.log"
    fi
    if ! "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
        "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-c listen_addresses='' -c unix_socket_directories='$dir/socket' -c fsync=off" \
            start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    fi
    "${as[@]}" "$bindir/psql" -h "$dir/socket" -U "$owner" -d postgres -Atqc \
        "SELECT 1 FROM pg_database WHERE datname = 'orrindel'" | grep -q 1 \
        || "${as[@]}" "$bindir/createdb" -h "$dir/socket" -U "$owner" orrindel
    echo "host=$dir/socket user=$owner dbname=orrindel"
    ;;
stop)
    if [ -f "$dir/data/postmaster.pid" ]; then
        "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    fi
    ;;
*)
    echo "usage: scripts/pg-test-server.sh start|stop DIR" >&2
    exit 2
    ;;
esac
