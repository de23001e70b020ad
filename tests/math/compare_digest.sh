#!/usr/bin/env bash
# The functions' digests from the native build and another build's (run by
# the command given: its emulator and program) must match.
#   compare_digest.sh NATIVE_DIGEST WORK COMMAND...
set -euo pipefail
native=$1 work=$2
shift 2
[ -x "$native" ] || { echo "no native kez_math_digest at $native: build the default preset first" >&2; exit 1; }
mkdir -p "$work"
"$native" "$work/native.txt"
"$@" "$work/other.txt"
if ! diff "$work/native.txt" "$work/other.txt"; then
  echo "the other build computes other bits (< native, > other)"
  exit 1
fi
echo "same bits: $(wc -l <"$work/native.txt") classes"
