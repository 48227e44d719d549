#!/bin/sh
# Builds the libFuzzer targets (the "fuzz" preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for SECONDS (60 by
# default). The build and the runs use at most FUZZ_JOBS (4) cores at a time,
# at low priority (nice), so other work keeps its cores.
# Fails when any target finds a crash, a hang (one input over 10 s) or an
# input that needs more than 2 GB; the input is kept in build-fuzz/findings.
# Each target starts from its seeds in tests/fuzz/seeds and the test fixtures,
# and keeps what it learns in build-fuzz/corpus for the next run. Every flash
# file seed must load (the script checks them first and says how many of each
# format load); the summary says how many of the corpus inputs load.
#
#     scripts/fuzz.sh [SECONDS]
#     FUZZ_TARGETS="fuzz_json fuzz_flashfile" scripts/fuzz.sh 600   (some targets only)
set -eu
seconds=${1:-60}
jobs=${FUZZ_JOBS:-4}
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"

targets=${FUZZ_TARGETS:-"fuzz_json fuzz_flashfile fuzz_devicelisting fuzz_statuslines fuzz_arguments fuzz_placeholders"}

# clang and its libFuzzer runtime are needed only here, not by the ordinary build.
missing=""
for p in clang libclang-rt-dev; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi
"$top/scripts/setup.sh"

cd "$top"
mkdir -p "$build"
cmake --preset fuzz >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
# shellcheck disable=SC2086
nice -n 10 cmake --build "$build" -j "$jobs" --target $targets

# Where each target's seeds come from, besides tests/fuzz/seeds/<name>.
fixtures() {
    case "$1" in
        fuzz_json)
            echo "$top/tests/fuzz/seeds/flashfile $top/tests/data/flashfiles" \
                "$top/tests/data/artifactory"
            ;;
        *) echo "" ;;
    esac
}
# Inputs as large as a flash file worth reading whole; listings and lines are short.
max_len() {
    case "$1" in
        fuzz_json | fuzz_flashfile) echo 65536 ;;
        fuzz_placeholders) echo 2048 ;;
        *) echo 16384 ;;
    esac
}

# Findings are this run's; the corpus carries over.
rm -rf "$build/findings"
mkdir -p "$build/findings" "$build/logs"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

run() {
    name=$1
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds="$top/tests/fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    dict="$top/tests/fuzz/${name#fuzz_}.dict"
    if [ -f "$dict" ]; then dict="-dict=$dict"; else dict=""; fi
    # shellcheck disable=SC2046,SC2086
    nice -n 10 "$build/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$(max_len "$name")" -print_final_stats=1 $dict \
        -artifact_prefix="$build/findings/$name-" \
        "$corpus" $seeds $(fixtures "$name") >"$build/logs/$name.log" 2>&1
}

# How fuzz_flashfile reads the files named on standard input (NUL-separated):
# one line "flash file: json", "flash file: xml" or "flash file: refused"
# each, after the log hub's lines, so a refusal says why. -detect_leaks=0, or
# libFuzzer runs every file a second time to look for leaks (so two lines).
verdicts() {
    xargs -0 -r env FUZZ_VERDICT=1 nice -n 10 "$build/bin/fuzz_flashfile" -detect_leaks=0 \
        -timeout=10 -rss_limit_mb=2048 2>&1
}
# "<n> JSON and <m> XML" of what verdicts printed.
loaded() {
    json=$(printf '%s\n' "$1" | grep -cx 'flash file: json' || true)
    xml=$(printf '%s\n' "$1" | grep -cx 'flash file: xml' || true)
    echo "$json JSON and $xml XML"
}
# A seed that the loader refuses only ever tests that refusal: stop before the
# run rather than fuzz from it.
case " $targets " in
    *" fuzz_flashfile "*)
        all=""
        for seed in "$top"/tests/fuzz/seeds/flashfile/*; do
            out=$(printf '%s\0' "$seed" | verdicts) || {
                printf '%s\n' "$out" >&2
                echo "fuzz_flashfile fails on its seed $seed" >&2
                exit 1
            }
            if ! printf '%s\n' "$out" | grep -qx -e 'flash file: json' -e 'flash file: xml'; then
                printf '%s\n' "$out" |
                    grep -v -e '^INFO:' -e '^Running:' -e '^Executed' -e '^\*\*\*' >&2
                echo "The seed $seed does not load" >&2
                exit 1
            fi
            all="$all
$out"
        done
        echo "fuzz_flashfile seeds: $(loaded "$all") flash files load"
        ;;
esac

status=0
running=0
pids=""
for name in $targets; do
    run "$name" &
    pids="$pids $!:$name"
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        for entry in $pids; do
            if ! wait "${entry%%:*}"; then
                echo "FINDING in ${entry#*:}, see $build/logs/${entry#*:}.log" >&2
                status=1
            fi
        done
        pids=""
        running=0
    fi
done
for entry in $pids; do
    if ! wait "${entry%%:*}"; then
        echo "FINDING in ${entry#*:}, see $build/logs/${entry#*:}.log" >&2
        status=1
    fi
done

# One line per target: executions and the coverage reached.
for name in $targets; do
    log="$build/logs/$name.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
    corpus=$(find "$build/corpus/$name" -type f | wc -l)
    read_as=""
    if [ "$name" = fuzz_flashfile ]; then
        kinds=$(loaded "$(find "$build/corpus/$name" -type f -print0 | verdicts || true)")
        read_as=" ($kinds load)"
    fi
    echo "$name: ${runs:-?} executions, ${cov:-no coverage line}, corpus $corpus inputs$read_as"
done
if [ -n "$(find "$build/findings" -type f 2>/dev/null)" ]; then
    echo "Findings:" >&2
    find "$build/findings" -type f >&2
    status=1
fi
exit $status
