#!/bin/sh
# Builds the tree once for fuzzing (clang, libFuzzer, the address and
# undefined-behaviour sanitizers over the whole tree, so the parsers are
# instrumented and not only the targets) and runs every fuzz target, or the
# ones named, for a bounded time each.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [TARGET...]
#
#   -t SECONDS  time for each target (default 60)
#   -j JOBS     targets run at once (default 1)
#   TARGET      a target's name, the file name in fuzz/ without .cpp
#               (telnet_codec, key_decoder, ...); default all of them
#
# Build folder: build-fuzz (or $FUZZ_BUILD_DIR). Each target keeps what it
# learnt in that folder's fuzz/TARGET-corpus, seeded from fuzz/seeds/TARGET,
# and its log in fuzz/TARGET.log; a crash leaves its input in
# fuzz/TARGET-artifacts and the script fails. The last lines give the runs and
# runs per second of each target.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=60
jobs=1
while getopts t:j: opt; do
    case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '7,12p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

if [ $# -eq 0 ]; then
    for f in "$root"/fuzz/*.cpp; do
        set -- "$@" "$(basename "$f" .cpp)"
    done
fi
for t in "$@"; do
    [ -f "$root/fuzz/$t.cpp" ] || { echo "fuzz/run.sh: no target $t (no fuzz/$t.cpp)" >&2; exit 2; }
done

command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ missing (scripts/setup installs clang)" >&2; exit 1; }

# Coverage for the whole tree, and a stop at the first undefined behaviour.
flags="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARNEX_FUZZ=ON -DZARNEX_SANITIZE=ON -DZARNEX_TESTS=OFF -DZARNEX_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
build_targets=
for t in "$@"; do
    build_targets="$build_targets --target fuzz_$t"
done
# shellcheck disable=SC2086
cmake --build "$build" $build_targets -j "$(nproc)"

# The longest input a target takes: the host records and their files need
# room for the 15211-byte configuration.
max_len() {
    case $1 in
    host_records | text_form) echo 16384 ;;
    *) echo 4096 ;;
    esac
}

# The ANSI emulator's seeds are the tests' reference screens, written byte
# at a time (the first byte picks the options, the window and the way of
# writing).
ansi_seeds() {
    for f in "$root"/tests/kit/fixtures/ansi/*.ans; do
        seed="$1/seed-$(basename "$f")"
        [ -e "$seed" ] || { printf '\200'; cat "$f"; } >"$seed"
    done
}

run_one() {
    t=$1
    corpus="$build/fuzz/$t-corpus"
    artifacts="$build/fuzz/$t-artifacts"
    mkdir -p "$corpus" "$artifacts"
    [ "$t" = ansi_write ] && ansi_seeds "$corpus"
    seeds=
    [ -d "$root/fuzz/seeds/$t" ] && seeds="$root/fuzz/seeds/$t"
    # A hang of ten seconds on one input is a finding too.
    # shellcheck disable=SC2086
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" $seeds >"$build/fuzz/$t.log" 2>&1
}

stat() {
    sed -n "s/^stat::$2: *//p" "$build/fuzz/$1.log" | tail -n 1
}

failed=0
running=0
for t in "$@"; do
    echo "fuzzing $t for ${seconds}s"
    if [ "$jobs" -le 1 ]; then
        run_one "$t" || failed=1
    else
        (run_one "$t" || touch "$build/fuzz/$t.failed") &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait
            running=0
        fi
    fi
done
wait
for t in "$@"; do
    if [ -e "$build/fuzz/$t.failed" ]; then
        rm -f "$build/fuzz/$t.failed"
        failed=1
    fi
done

printf '%-16s %12s %10s %8s  %s\n' target runs runs/s rss_mb result
for t in "$@"; do
    result=ok
    if grep -q 'Test unit written to' "$build/fuzz/$t.log"; then
        result="FOUND: $(sed -n 's/.*Test unit written to //p' "$build/fuzz/$t.log" | tail -n 1)"
    fi
    printf '%-16s %12s %10s %8s  %s\n' "$t" "$(stat "$t" number_of_executed_units)" \
        "$(stat "$t" average_exec_per_sec)" "$(stat "$t" peak_rss_mb)" "$result"
done
exit "$failed"
