#!/usr/bin/env bash
# Fuzzes the table layer with libFuzzer: each target for the given time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
#
# Targets (tests/fuzz): fuzz_table (a table and its memo file, read, appended
# to and packed) and fuzz_index (an index walked, searched, checked, then
# updated). Installs clang and libFuzzer when missing, builds them with
# AddressSanitizer and UBSan in build-fuzz (or $ORRINDEL_FUZZ_BUILD), writes
# the seed corpus from the damaged-file tests, then fuzzes each target from
# its seeds and from what earlier runs found (build-fuzz/corpus/TARGET, kept
# between runs). An input that crashes, hangs (10 s) or breaks a promise of
# the code lands in build-fuzz/findings/TARGET/; replay it with
#   build-fuzz/tests/fuzz/TARGET FILE
# and once fixed, turn it into a case of the damaged-file tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(fuzz_table fuzz_index); fi
case "$seconds" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [fuzz_table] [fuzz_index]" >&2; exit 2 ;;
esac

"$here/scripts/install-deps.sh" --fuzz
build="${ORRINDEL_FUZZ_BUILD:-$here/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSANITIZE=ON -DORRINDEL_FUZZ=ON -DORRINDEL_BUILD_GUI=OFF -DORRINDEL_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target fuzz_table fuzz_index table_tests ntx_tests

# The seeds, and each target once over them.
(cd "$build" && ctest -R '^fuzz_' --output-on-failure)

status=0
for target in "${targets[@]}"; do
    case "$target" in
        fuzz_table) seeds=table ;;
        fuzz_index) seeds=index ;;
        *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    corpus="$build/corpus/$seeds"
    findings="$build/findings/$seeds"
    mkdir -p "$corpus" "$findings"
    echo "== $target for $seconds s"
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 \
        "$corpus" "$build/tests/fuzz/seeds/$seeds" || status=1
done
exit $status
