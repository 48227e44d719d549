#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite.
# Extra arguments go to ctest (for example -R json or --repeat until-fail:3).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${BRIMWELL_PRESET:-default}
"$top/scripts/build.sh"
case "$preset" in
    default) dir=build ;;
    *) dir=build-$preset ;;
esac
cd "$top/$dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@"
