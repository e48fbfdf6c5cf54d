#!/bin/sh
# Builds the ANSI emulator's fuzz target with clang, libFuzzer and the address
# and undefined-behaviour sanitizers over the whole tree (so the emulator and
# the console are instrumented, not only the target), then runs it for a
# bounded time, seeded with the reference screens of the tests.
#
#   fuzz/run_ansi.sh [SECONDS]      default 60
#
# Build folder: build-fuzz (or $FUZZ_BUILD_DIR). A crash leaves its input in
# that folder's fuzz/ansi-artifacts and the script fails.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

command -v clang++ >/dev/null || { echo "fuzz/run_ansi.sh: clang++ missing (scripts/setup installs clang)" >&2; exit 1; }

# Coverage for the whole tree, and a stop at the first undefined behaviour.
flags="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARNEX_FUZZ=ON -DZARNEX_SANITIZE=ON -DZARNEX_TESTS=OFF -DZARNEX_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target fuzz_ansi_write -j "$(nproc)"

corpus="$build/fuzz/ansi-corpus"
artifacts="$build/fuzz/ansi-artifacts"
mkdir -p "$corpus" "$artifacts"
# Seeds: each reference screen, written byte at a time (the first byte picks
# the options, the window and the way of writing).
for f in "$root"/tests/kit/fixtures/ansi/*.ans; do
    seed="$corpus/seed-$(basename "$f")"
    [ -e "$seed" ] || { printf '\200'; cat "$f"; } >"$seed"
done

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    "$build/fuzz/fuzz_ansi_write" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus"
