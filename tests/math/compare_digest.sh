#!/usr/bin/env bash
# The functions' digests from the native build and another build's (run by
# the command given: its emulator and program) must match. Works in a new
# folder under WORK, removed when they do.
#   compare_digest.sh NATIVE_DIGEST WORK COMMAND...
set -euo pipefail
native=$1
[ -x "$native" ] || { echo "no native kez_math_digest at $native: build the default preset first" >&2; exit 1; }
mkdir -p "$2"
work=$(mktemp -d "$2/run.XXXXXX")  # another run of the suite may be beside this one
shift 2
"$native" "$work/native.txt"
"$@" "$work/other.txt"
if ! diff "$work/native.txt" "$work/other.txt"; then
  echo "the other build computes other bits (< native, > other)"
  exit 1
fi
echo "same bits: $(wc -l <"$work/native.txt") classes"
rm -rf "$work"
