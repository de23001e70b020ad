#!/usr/bin/env bash
# Renders the fixed input with the native and the Windows module and
# compares the results bit for bit.
set -euo pipefail
native=$1 windows=$2 work=$3
mkdir -p "$work"
"$native" "$work/native.bin"
WINEDEBUG=-all wine "$windows" "$work/windows.bin"
"$native" --compare "$work/native.bin" "$work/windows.bin"
