#!/bin/sh
# Installs what is missing, builds, then runs one of the programs:
#   scripts/run.sh brimwellcli --help
# With no argument it lists the programs built so far.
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
        brimwell)
            echo "run.sh: the $prog window is not built yet; the console program is:" >&2
            echo "        scripts/run.sh brimwellcli --help" >&2 ;;
        *) echo "run.sh: no program '$prog' in $bin" >&2 ;;
    esac
    exit 2
fi
exec "$bin/$prog" "$@"
