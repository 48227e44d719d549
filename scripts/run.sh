#!/bin/sh
# Installs what is missing, builds, then runs one of the programs:
#   scripts/run.sh brimwell              the desktop window
#   scripts/run.sh brimwellcli --help    the console program
# With no argument it lists the programs built so far. A window program
# started without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)
# runs under `xvfb-run -a` when that is installed.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" >&2
bin="$top/build/bin"
if [ $# -eq 0 ]; then
    echo "Programs built:"
    for p in brimwell brimwellcli brimwellproduction; do
        [ -x "$bin/$p" ] && echo "  $p"
    done
    exit 0
fi
prog=$1
shift
if [ ! -x "$bin/$prog" ]; then
    case "$prog" in
        brimwellproduction)
            echo "run.sh: the $prog window is not built yet; the desktop and console programs are:" >&2
            echo "        scripts/run.sh brimwell" >&2
            echo "        scripts/run.sh brimwellcli --help" >&2 ;;
        *) echo "run.sh: no program '$prog' in $bin" >&2 ;;
    esac
    exit 2
fi
case "$prog" in
    brimwell|brimwellproduction)
        if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] &&
            command -v xvfb-run >/dev/null 2>&1; then
            exec xvfb-run -a "$bin/$prog" "$@"
        fi ;;
esac
exec "$bin/$prog" "$@"
