#!/usr/bin/env bash
# Fresh machine to green tests: install packages, build (Debug, warnings as
# errors), run every test; then build again with AddressSanitizer and UBSan
# and run every test there too, so a memory fault fails CI even where the
# plain build gets away with it. Exits non-zero when anything fails.
# Both runs share one private PostgreSQL server, started here and stopped at
# the end (ORRINDEL_TEST_DATABASE names it to the tests).
#
#   ORRINDEL_TEST_BUILD=DIR        the plain build folder (default: build)
#   ORRINDEL_TEST_ASAN_BUILD=DIR   the sanitizer build folder (default: DIR-asan)
#   ORRINDEL_TEST_ASAN=0           skip the sanitizer build
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="${ORRINDEL_TEST_BUILD:-$here/build}"
asan_build="${ORRINDEL_TEST_ASAN_BUILD:-$build-asan}"
jobs="$(nproc)"

# The server tests run on a private PostgreSQL server of this run: a folder
# of its own, a unix socket there and no TCP port, stopped and removed at
# the end, also when a step fails.
pg_dir="$(mktemp -d)"
stop_test_server() {
    "$here/scripts/pg-test-server.sh" stop "$pg_dir" >/dev/null 2>&1 || true
    rm -rf "$pg_dir"
}
trap stop_test_server EXIT
trap 'exit 130' INT TERM
ORRINDEL_TEST_DATABASE="$("$here/scripts/pg-test-server.sh" start "$pg_dir")"
export ORRINDEL_TEST_DATABASE

# Window tests run offscreen; Qt wants a private runtime folder.
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"

echo "== plain build (Debug) in $build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$jobs"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600)

if [ "${ORRINDEL_TEST_ASAN:-1}" != "0" ]; then
    echo "== AddressSanitizer and UBSan build (Debug) in $asan_build"
    # The benchmarks are run by hand, not here.
    cmake -S "$here" -B "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DWARNINGS_AS_ERRORS=ON \
        -DSANITIZE=ON -DORRINDEL_BUILD_BENCH=OFF
    cmake --build "$asan_build" -j"$jobs"
    export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
    (cd "$asan_build" && ctest --output-on-failure -j"$jobs" --timeout 900)
fi
