#!/bin/sh
# Installs the Debian packages that the build, the tests and the programs need,
# only when one is missing, so a second run costs a fraction of a second.
set -eu

PACKAGES="qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
qt6-5compat-dev libgl-dev rapidjson-dev libssl-dev libudev-dev cmake ninja-build g++ pkg-config
adb fastboot p7zip-full iputils-ping xvfb xauth curl openssl netcat-openbsd
fonts-dejavu-core jq x11-utils scrot qt6-translations-l10n fonts-wqy-zenhei"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "setup.sh: missing packages:$missing; run as root or install sudo" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
