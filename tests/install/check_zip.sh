#!/usr/bin/env bash
# The Windows zip as a user gets it: made by cpack, unzipped into a fresh
# folder, its files exactly the ones listed, every binary needing only system
# DLLs (and kez32.dll), its texts with Windows line endings, and its example
# host run under a fresh wine prefix with nothing of the build tree
# reachable, on the zip's own module. Its render must equal the native
# module's, value for value; its command line answers --help with its usage
# and fails, in one line, on what it cannot do. Works in a new folder under
# WORK, removed when every check passed.
#   check_zip.sh CPACK BUILD OBJDUMP NATIVE_KEZRENDER WORK
set -euo pipefail
cpack=$1 build=$2 objdump=$3 native=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$native" ] || fail "no native kezrender at $native: build the default preset first"
mkdir -p "$5"
work=$(mktemp -d "$5/run.XXXXXX")  # another run of the suite may be beside this one
mkdir -p "$work/run"
# The zip of the build as it stands: with the Makefiles generator cpack would
# first make the build's "preinstall" target, building in the tree whose
# programs the other tests are running; with Ninja's it builds nothing.
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/cpack" -D CPACK_CMAKE_GENERATOR=Ninja >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
zip=$(find "$work/cpack" -maxdepth 1 -name 'kezdsp-*-win32.zip')
[ -f "$zip" ] || fail "no zip in $work/cpack"
unzip -q "$zip" -d "$work/unzipped"
top=$work/unzipped/$(basename "$zip" .zip)

expected="LICENSE.txt
README.txt
include/kez/host/kez_host.h
include/kez/refhost.h
kezdsp.flt
refhost/kez32.dll
refhost/kezrender.exe
refhost/libkez32.dll.a"
actual=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
"$(dirname "$0")/../check_pe_imports.sh" "$objdump" "$top/kezdsp.flt" "$top/refhost/kez32.dll" \
  "$top/refhost/kezrender.exe"
for text in README.txt LICENSE.txt; do
  lines=$(wc -l <"$top/$text")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$top/$text")" -eq "$lines" ] || fail "$text has lines without CR LF"
done

# A prefix of its own, no search path into the build, the module found from
# kez32.dll's folder (the zip's top), not named.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset WINEPATH KEZ_MODULE
kezrender() { (cd "$work/run" && PATH=/usr/bin:/bin wine "$top/refhost/kezrender.exe" "$@"); }
kezrender "$work/run/zip.bin" || fail "the zip's kezrender.exe under a fresh wine prefix"
"$native" "$work/run/native.bin"
"$native" --compare "$work/run/native.bin" "$work/run/zip.bin"

usage="usage: kezrender OUT.bin | kezrender --compare A.bin B.bin"
for option in --help -h; do
  out=$(kezrender "$option" | tr -d '\r') || fail "kezrender.exe $option failed"
  [ "$out" = "$usage" ] || fail "kezrender.exe $option writes: $out"
done
for args in 'Z:\no\such\folder\x.bin' --frobnicate '' '--compare Z:\no\such.bin Z:\no\such.bin'; do
  # $args unquoted: the words of one command line.
  if kezrender $args >"$work/out" 2>"$work/err"; then fail "kezrender.exe $args succeeded"; fi
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^kezrender: ' "$work/err" ||
    fail "kezrender.exe $args: not one line of error: $(cat "$work/err")"
done
leftover=$(cd "$work/run" && ls -A | grep -vx -e zip.bin -e native.bin || true)
[ -z "$leftover" ] || fail "kezrender.exe left files behind: $leftover"
wineserver -w || true
rm -rf "$work"
