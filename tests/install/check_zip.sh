#!/usr/bin/env bash
# The Windows zip as a user gets it: made by cpack, unzipped into a fresh
# folder, its files exactly the ones listed, every binary needing only system
# DLLs (and kez32.dll), and its example host run under a fresh wine prefix
# with nothing of the build tree reachable, on the zip's own module. Its
# render must equal the native module's, value for value.
#   check_zip.sh CPACK BUILD OBJDUMP NATIVE_KEZRENDER WORK
set -euo pipefail
cpack=$1 build=$2 objdump=$3 native=$4 work=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$native" ] || fail "no native kezrender at $native: build the default preset first"
rm -rf "$work"
mkdir -p "$work/run"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" ||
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

# A prefix of its own, no search path into the build, the module found from
# kez32.dll's folder (the zip's top), not named.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset WINEPATH KEZ_MODULE
(cd "$work/run" && PATH=/usr/bin:/bin wine "$top/refhost/kezrender.exe" "$work/run/zip.bin") ||
  fail "the zip's kezrender.exe under a fresh wine prefix"
wineserver -w || true
"$native" "$work/run/native.bin"
"$native" --compare "$work/run/native.bin" "$work/run/zip.bin"
