#!/usr/bin/env bash
# The functions' digests from the native and the Windows build must match.
set -euo pipefail
native=$1 windows=$2 work=$3
mkdir -p "$work"
"$native" "$work/native.txt"
WINEDEBUG=-all wine "$windows" "$work/windows.txt"
if ! diff "$work/native.txt" "$work/windows.txt"; then
  echo "the Windows build computes other bits (< native, > Windows)"
  exit 1
fi
echo "same bits: $(wc -l <"$work/native.txt") classes"
