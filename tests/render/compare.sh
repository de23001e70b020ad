#!/usr/bin/env bash
# Renders the fixed input with the native module and with another build's
# (run by the command given: its emulator and program) and compares the
# results bit for bit, in a new folder under WORK (removed when they match).
#   compare.sh NATIVE_KEZRENDER WORK COMMAND...
set -euo pipefail
native=$1
[ -x "$native" ] || { echo "no native kezrender at $native: build the default preset first" >&2; exit 1; }
mkdir -p "$2"
work=$(mktemp -d "$2/run.XXXXXX")  # another run of the suite may be beside this one
shift 2
"$native" "$work/native.bin"
"$@" "$work/other.bin"
"$native" --compare "$work/native.bin" "$work/other.bin"
rm -rf "$work"
