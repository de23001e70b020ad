#!/usr/bin/env bash
# Renders the fixed input with the native module and with another build's
# (run by the command given: its emulator and program) and compares the
# results bit for bit.
#   compare.sh NATIVE_KEZRENDER WORK COMMAND...
set -euo pipefail
native=$1 work=$2
shift 2
[ -x "$native" ] || { echo "no native kezrender at $native: build the default preset first" >&2; exit 1; }
mkdir -p "$work"
"$native" "$work/native.bin"
"$@" "$work/other.bin"
"$native" --compare "$work/native.bin" "$work/other.bin"
