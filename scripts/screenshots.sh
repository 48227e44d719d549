#!/bin/sh
# Renders windows under Xvfb (xcb platform) into PNG pictures to look at.
#
#   scripts/screenshots.sh [--build DIR] [-R REGEX]
#       runs the window tests (label "gui" and names matching
#       "tst_gui|tst_production"; with -R only the tests whose names match
#       REGEX) with BRIMWELL_SCREENSHOT_DIR set; each test's saveScreenshot()
#       calls write <name>.png there, and its output goes to <test>.log.
#   scripts/screenshots.sh [--build DIR] --program NAME [ARGS...]
#       starts bin/NAME under Xvfb with a private HOME, waits until it shows a
#       window and saves the whole screen as NAME.png.
#
# DIR is the build folder (default: $BRIMWELL_BUILD_DIR, else build/); the
# pictures go to DIR/screenshots. Needs xvfb-run, xauth, jq, x11-utils, scrot
# (scripts/setup.sh installs them).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIMWELL_BUILD_DIR:-$top/build}
pattern='tst_gui|tst_production'
label=gui
program=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        -R) pattern=$2; label=""; shift 2 ;;
        --program) program=$2; shift 2; break ;;
        -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
        *) echo "screenshots.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
for tool in xvfb-run jq; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "screenshots.sh: '$tool' is missing; run scripts/setup.sh" >&2
        exit 1
    }
done
shots=$build/screenshots
mkdir -p "$shots"
screen="-screen 0 1280x1024x24"

if [ -n "$program" ]; then
    for tool in xwininfo scrot; do
        command -v "$tool" >/dev/null 2>&1 || {
            echo "screenshots.sh: '$tool' is missing; run scripts/setup.sh" >&2
            exit 1
        }
    done
    exe=$build/bin/$program
    [ -x "$exe" ] || { echo "screenshots.sh: no program $exe" >&2; exit 2; }
    out=$shots/$program.png
    # The inner script runs inside the Xvfb session: start the program, wait
    # (at most 30 s) for a viewable top-level window, let it paint, grab.
    xvfb-run -a -s "$screen" sh -c '
        out=$1; shift
        scratch=$(mktemp -d)
        mkdir -p "$scratch/home" "$scratch/tmp"
        chmod 700 "$scratch/tmp"
        HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/tmp QT_QPA_PLATFORM=xcb "$@" &
        pid=$!
        shown=""
        i=0
        while [ $i -lt 300 ] && kill -0 $pid 2>/dev/null; do
            for w in $(xwininfo -root -children 2>/dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) .*/\1/p"); do
                if xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable"; then
                    shown=$w
                fi
            done
            [ -n "$shown" ] && break
            sleep 0.1
            i=$((i + 1))
        done
        rc=0
        if [ -n "$shown" ]; then
            sleep 1
            scrot -o "$out" || rc=1
        else
            echo "screenshots.sh: the program showed no window" >&2
            rc=1
        fi
        kill $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
        rm -rf "$scratch"
        exit $rc
    ' sh "$out" "$exe" "$@"
    echo "$out"
    exit 0
fi

# Every selected test as one shell line: its own environment, then the
# platform and the picture folder (later assignments win), then its command.
lines=$(ctest --test-dir "$build" -N --show-only=json-v1 | jq -r --arg re "$pattern" --arg want "$label" --arg shots "$shots" '
    .tests[]
    | select(((.properties // []) | map(select(.name == "LABELS") | .value) | flatten
              | index($want)) != null or (.name | test($re)))
    | ([(.properties // [])[] | select(.name == "ENVIRONMENT") | .value[]]) as $env
    | .name + "\t" + "env " + ([$env[] | @sh] | join(" ")) + " QT_QPA_PLATFORM=xcb"
      + " BRIMWELL_SCREENSHOT_DIR=" + ($shots | @sh) + " "
      + ([.command[] | @sh] | join(" "))')
[ -n "$lines" ] || { echo "screenshots.sh: no window tests found in $build" >&2; exit 1; }
list=$(mktemp)
trap 'rm -f "$list"' EXIT
printf '%s\n' "$lines" > "$list"
failed=0
xvfb-run -a -s "$screen" sh -c '
    failed=0
    tab=$(printf "\t")
    while IFS= read -r line; do
        name=${line%%"$tab"*}
        log=$2/$name.log
        eval "${line#*"$tab"}" >"$log" 2>&1 || { echo "failed under Xvfb: $name (see $log)" >&2; failed=1; }
    done < "$1"
    exit $failed
' sh "$list" "$shots" || failed=1
ls -1 "$shots"/*.png 2>/dev/null || echo "screenshots.sh: no pictures were saved" >&2
exit $failed
