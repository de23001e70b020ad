#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a newcomer would:
# the README's host example, built exactly as the README writes it (with
# pkg-config and with CMake), finds the installed module on its own; so do
# kezfx and the example once the prefix has moved; without the module, the
# error names every place that was searched.
#   check.sh BUILD SOURCE WORK     works in a new folder under WORK, removed
#                                  when every check passed
set -euo pipefail
build=$1 source=$2
readme=$source/README.md
# A folder of this run's own: another run of the suite may be beside it.
mkdir -p "$3"
work=$(mktemp -d "$3/run.XXXXXX")
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unset KEZ_MODULE

fail() { echo "FAIL: $*" >&2; exit 1; }

# The layout.
libdir=$(dirname "$(find "$prefix" -name libkez32.so.0 -print -quit)")
[ -d "$libdir" ] || fail "libkez32.so.0 not installed"
module=$libdir/kezdsp/kezdsp.flt
[ -f "$module" ] || fail "module not in $libdir/kezdsp"
soname=$(readelf -d "$libdir/libkez32.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkez32.so.0 ] || fail "SONAME is '$soname'"
[ -L "$libdir/libkez32.so" ] && [ -L "$libdir/libkez32.so.0" ] || fail "libkez32.so symlinks missing"
for h in include/kez/refhost.h include/kez/host/kez_host.h; do [ -f "$prefix/$h" ] || fail "$h missing"; done
[ ! -e "$prefix/include/host" ] || fail "headers outside include/kez"
[ -x "$prefix/bin/kezfx" ] || fail "kezfx not installed"
pc=$libdir/pkgconfig/kez32.pc
grep -q "^prefix=$prefix\$" "$pc" || fail "kez32.pc prefix: $(grep ^prefix= "$pc")"
! grep -q '\.\.' "$pc" || fail "kez32.pc has relative paths: $(cat "$pc")"
export PKG_CONFIG_PATH=$libdir/pkgconfig CMAKE_PREFIX_PATH=$prefix
[ "$(pkg-config --variable=moduledir kez32)" = "$libdir/kezdsp" ] || fail "pkg-config moduledir"

# The README's example, its files and commands taken from the README as they
# stand.
. "$(dirname "$0")/readme_example.sh"
for way in pkg-config cmake; do
  LD_LIBRARY_PATH=$libdir build_and_run_example "$way" "$work/example-$way" "$readme"
done
# A listing is read whole before it is searched: a reader that stopped at the
# first match would end the writer with SIGPIPE, which pipefail reports.
listing=$("$prefix/bin/kezfx" list) || fail "installed kezfx list failed"
grep -q "^Autopan Filter" <<<"$listing" || fail "installed kezfx lists no providers"

# A moved prefix: the module is found beside the library that was loaded.
moved=$work/moved
mv "$prefix" "$moved"
moved_lib=$moved${libdir#"$prefix"}
LD_LIBRARY_PATH=$moved_lib "$work/example-pkg-config/example" >"$work/moved.out" || fail "example after the move"
expect_tone "$work/moved.out" "moved prefix"
listing=$("$moved/bin/kezfx" list) || fail "kezfx list after the move failed"
grep -q "^Autopan Filter" <<<"$listing" || fail "kezfx after the move lists no providers"

# No module anywhere: the error says where it looked.
rm "$moved_lib/kezdsp/kezdsp.flt"
if LD_LIBRARY_PATH=$moved_lib "$work/example-pkg-config/example" >/dev/null 2>"$work/missing.err"; then
  fail "example ran without a module"
fi
for place in "KEZ_MODULE is not set" "$work/example-pkg-config (beside the program)" \
  "$moved_lib/kezdsp (the module folder of $moved_lib/libkez32.so.0)" "(where it was installed)"; do
  grep -qF "$place" "$work/missing.err" || { cat "$work/missing.err" >&2; fail "error does not name: $place"; }
done
# KEZ_MODULE overrides the search.
KEZ_MODULE=$build/bin/kezdsp.flt LD_LIBRARY_PATH=$moved_lib "$work/example-pkg-config/example" >"$work/env.out" ||
  fail "example with KEZ_MODULE"
expect_tone "$work/env.out" "KEZ_MODULE"
rm -rf "$work"
echo "install ok: the README's example through pkg-config and CMake, kezfx, a moved prefix, the search error"
