#!/bin/sh
# Installs what is missing, builds (default preset), and runs the benchmarks:
#   scripts/bench.sh                 every benchmark with its default sizes
#   scripts/bench.sh engine 20 50    one benchmark, with its own arguments
# Each prints its figures as ratios against a baseline measured in the same run.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" >&2
bin="$top/build/bin"
export BRIMWELL_FAKES_DIR="$top/build/fakes"
export QT_QPA_PLATFORM=offscreen
if [ $# -gt 0 ]; then
    name=$1
    shift
    if [ ! -x "$bin/bench_$name" ]; then
        echo "bench.sh: no benchmark '$name' (have: $(cd "$bin" && ls bench_* | sed 's/^bench_//' | tr '\n' ' '))" >&2
        exit 2
    fi
    exec "$bin/bench_$name" "$@"
fi
for b in "$bin"/bench_*; do
    echo "== $(basename "$b")"
    "$b"
done
