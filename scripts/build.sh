#!/bin/sh
# Configures (once) and builds the project. BRIMWELL_PRESET picks a preset of
# CMakePresets.json ("default", "asan", "tsan").
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${BRIMWELL_PRESET:-default}
cd "$top"
"$top/scripts/setup.sh"
case "$preset" in
    default) dir=build ;;
    *) dir=build-$preset ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)"
