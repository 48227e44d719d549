#!/bin/sh
# Runs one test program with a private HOME and TMPDIR that are removed afterwards.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brimwell-test.XXXXXX") || exit 1
mkdir -p "$scratch/home" "$scratch/tmp"
HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" "$@"
rc=$?
rm -rf "$scratch"
exit $rc
