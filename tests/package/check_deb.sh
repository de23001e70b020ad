#!/usr/bin/env bash
# The Debian packages of one architecture as a user meets them: their names
# and fields, their files (dpkg-deb -c), stripped binaries, and the tool run
# from an extraction (dpkg -x; under qemu for arm64), where it finds its
# library and module by itself and writes the same files as the native
# build's tool; the Python package imported from the extraction (this
# machine's architecture) and computing what the native build's does. As
# root in CI (KEZ_CI=1), and only while none of them is installed, they are
# also installed (dpkg -i), the README's example is built against them and
# run, the Python package is imported where Python finds it, and they are
# removed (dpkg -r).
#   check_deb.sh ARCH VERSION PACKAGES_DIR NATIVE_BUILD WORK
set -euo pipefail
arch=$1 version=$2
packages=$(realpath "$3") native=$(realpath "$4") work=$(realpath -m "$5")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL ($arch): $*" >&2; exit 1; }
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a"$arch" 2>/dev/null)
names=(kezdsp libkez32-0 libkez32-dev kezdsp-plugins python3-kezdsp)
deb() { echo "$packages/$1_${version}_$arch.deb"; }
for p in "${names[@]}"; do [ -f "$(deb "$p")" ] || fail "no $(basename "$(deb "$p")")"; done
rm -rf "$work"
mkdir -p "$work"
unset KEZ_MODULE

# Fields. What a search reads is taken whole first (a here-string): a grep -q
# at the end of a pipe stops reading at its match, and the writer before it
# then dies of SIGPIPE, which pipefail reports as a failure.
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for p in "${names[@]}"; do
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p: Architecture $(field "$p" Architecture)"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version $(field "$p" Version)"
  [ "$(field "$p" Description | wc -l)" -gt 3 ] || fail "$p: no extended description"
done
# kezfx holds the reference host and the C++ runtime itself, and loads
# libsoxr when it converts a rate.
for dep in libsndfile1 libsoxr0; do
  grep -qF "$dep" <<<"$(field kezdsp Depends)" || fail "kezdsp does not depend on $dep: $(field kezdsp Depends)"
done
for dep in libkez32-0 libstdc++6; do
  ! grep -qF "$dep" <<<"$(field kezdsp Depends)" || fail "kezdsp depends on $dep: $(field kezdsp Depends)"
done
[ "$(field kezdsp Recommends)" = gnuplot-nox ] || fail "kezdsp Recommends: $(field kezdsp Recommends)"
grep -qF "libkez32-0 (= $version)" <<<"$(field libkez32-dev Depends)" || fail "libkez32-dev Depends"
for p in libkez32-0 libkez32-dev; do [ "$(field "$p" Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"; done
for dep in python3-numpy "python3 (>= 3" libstdc++6 "libkez32-0 (" "kezdsp (= $version)"; do
  grep -qF "$dep" <<<"$(field python3-kezdsp Depends)" || fail "python3-kezdsp does not depend on $dep: $(field python3-kezdsp Depends)"
done
for virtual in ladspa-plugin lv2-plugin; do
  grep -qw "$virtual" <<<"$(field kezdsp-plugins Provides)" || fail "kezdsp-plugins does not provide $virtual"
done

# Files: each package holds what it is for, nothing outside /usr.
contents() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'; }
has() {
  local p=$1 f list
  shift
  list=$(contents "$p")
  for f in "$@"; do grep -qxF "$f" <<<"$list" || fail "$p lacks $f"; done
}
lib=/usr/lib/$triplet
has kezdsp /usr/bin/kezfx "$lib/kezdsp/kezdsp.flt" /usr/share/doc/kezdsp/copyright /usr/share/doc/kezdsp/changelog.gz \
  /usr/share/man/man1/kezfx.1.gz /usr/share/bash-completion/completions/kezfx
has libkez32-0 "$lib/libkez32.so.0" "$lib/libkez32.so.$version" /usr/share/doc/libkez32-0/copyright
has libkez32-dev /usr/include/kez/refhost.h /usr/include/kez/host/kez_host.h "$lib/libkez32.so" \
  "$lib/pkgconfig/kez32.pc" "$lib/cmake/kezdsp/kezdspConfig.cmake" /usr/share/doc/libkez32-dev/copyright
# The plug-ins where hosts look: the LV2 bundle (the library and its
# descriptions) and the LADSPA library.
has kezdsp-plugins /usr/lib/lv2/kezdsp.lv2/kezdsp.so /usr/lib/lv2/kezdsp.lv2/manifest.ttl \
  /usr/lib/ladspa/kezdsp.so /usr/share/doc/kezdsp-plugins/copyright
[ "$(contents kezdsp-plugins | grep -c '^/usr/lib/lv2/kezdsp\.lv2/.*\.ttl$')" -gt 1 ] ||
  fail "kezdsp-plugins holds no plug-in descriptions"
# The Python package where Debian's Python 3 looks, its extension named for
# the architecture, its stubs beside it.
site=/usr/lib/python3/dist-packages
py=$site/kezdsp
abi=$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}{sys.version_info[1]}")')
has python3-kezdsp "$py/__init__.py" "$py/_effects.py" "$py/_files.py" "$py/batch.py" "$py/__init__.pyi" "$py/py.typed" \
  "$py/_kezdsp.cpython-$abi-$triplet.so" /usr/share/doc/python3-kezdsp/copyright
for p in "${names[@]}"; do
  stray=$(contents "$p" | grep -v '^/usr/' || true)
  [ -z "$stray" ] || fail "$p installs outside /usr: $stray"
done
! grep -q '\.so$' <<<"$(contents libkez32-0)" || fail "libkez32-0 holds the development link"

# Unpacked as dpkg would, binaries stripped, the library's SONAME versioned.
root=$work/root
for p in "${names[@]}"; do dpkg -x "$(deb "$p")" "$root"; done
while IFS= read -r -d '' f; do
  info=$(file -b "$f")
  case "$info" in *ELF*"not stripped"*) fail "not stripped: ${f#"$root"}" ;; esac
done < <(find "$root" -type f -print0)
grep -q 'SONAME.*\[libkez32\.so\.0\]' <<<"$(readelf -d "$root$lib/libkez32.so.$version")" || fail "SONAME"
grep -q "^prefix=/usr$" "$root$lib/pkgconfig/kez32.pc" || fail "kez32.pc prefix"

# The tool from the extraction, which finds its library and module there
# (the compiled-in /usr folder is not searched first), against the native
# build's tool: the same providers, and the same bits in every file of the
# demo.
run=()
[ "$arch" = "$(dpkg --print-architecture)" ] || run=(qemu-aarch64)
"${run[@]}" "$root/usr/bin/kezfx" list >"$work/list.pkg"
"$native/bin/kezfx" list >"$work/list.native"
cmp -s "$work/list.pkg" "$work/list.native" || fail "kezfx list differs from the native build's"
# The demo says on stderr what it wrote: kept aside, shown if it fails.
(cd "$work" && "${run[@]}" "$root/usr/bin/kezfx" demo -o demo.pkg -s 1 2>demo.pkg.log) ||
  fail "kezfx demo from the extraction: $(tail -n 1 "$work/demo.pkg.log")"
(cd "$work" && "$native/bin/kezfx" demo -o demo.native -s 1 2>demo.native.log) ||
  fail "kezfx demo of the native build: $(tail -n 1 "$work/demo.native.log")"
wavs=0
for f in "$work"/demo.native/*.wav; do
  cmp -s "$f" "$work/demo.pkg/$(basename "$f")" || fail "demo file $(basename "$f") differs from the native build's"
  wavs=$((wavs + 1))
done
[ $wavs -gt 0 ] || fail "the demo wrote no files"
# The plug-ins from the extraction, found by real hosts there (this
# machine's architecture only: a host loads a library of its own kind).
plugins=""
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  lv2=$(LV2_PATH=$root/usr/lib/lv2 lv2ls | grep -c '^urn:kezdsp:' || true)
  [ "$lv2" -gt 0 ] || fail "lv2ls finds no plug-in in the extracted bundle"
  LADSPA_PATH=$root/usr/lib/ladspa analyseplugin kezdsp.so >/dev/null || fail "analyseplugin on the extracted library"
  plugins=", $lv2 LV2 plug-ins found by lv2ls"
fi
# The Python package from the extraction (this machine's architecture: an
# interpreter loads an extension of its own kind), against the native
# build's: a chain of every effect on the same noise, its pickle, and the
# chain in host mode (the module through libkez32: the extraction's, found
# by LD_LIBRARY_PATH and KEZ_MODULE; an installation's, in its places).
python=""
python_run() {
  PYTHONPATH=$1 LD_LIBRARY_PATH=${2:-} KEZ_MODULE=${3:-} /usr/bin/python3 -c '
import pickle, sys, numpy as np, kezdsp
assert kezdsp.__file__.startswith(sys.argv[1]), kezdsp.__file__
x = np.random.default_rng(7).uniform(-0.5, 0.5, (2, 20000)).astype(np.float32)
chain = kezdsp.Chain(getattr(kezdsp, i.class_name)() for i in kezdsp.effects() if i.class_name)
y = chain.process(x, 44100)
sys.stdout.buffer.write(y.tobytes() + pickle.loads(pickle.dumps(chain)).process(x, 44100).tobytes())
sys.stdout.buffer.write(chain(x, 44100, mode="host").tobytes())
' "$1"
}
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  python_run "$root$site" "$root/usr/lib/$triplet" "$root/usr/lib/$triplet/kezdsp/kezdsp.flt" >"$work/python.pkg" ||
    fail "kezdsp from the extraction"
  python_run "$native/python" "" "$native/bin/kezdsp.flt" >"$work/python.native" || fail "kezdsp of the native build"
  cmp -s "$work/python.pkg" "$work/python.native" || fail "kezdsp from the extraction computes other values"
  python=", kezdsp from the extraction matches the native build"
else
  grep -q "ARM aarch64" <<<"$(file -b "$root$py/_kezdsp.cpython-$abi-$triplet.so")" || fail "the extension is not for $arch"
fi
echo "deb ok ($arch): fields, files, stripped, kezfx from the extraction matches the native build ($wavs files)$plugins$python"

# Into the machine: only as root, in CI, for the machine's own architecture,
# and when none of the packages is installed already.
installed() { grep -q "install ok installed" <<<"$(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null)"; }
if [ "$(id -u)" -ne 0 ] || [ "${KEZ_CI:-}" != 1 ] || [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "dpkg -i skipped (only as root in CI, for the machine's architecture)"
  exit 0
fi
for p in "${names[@]}"; do
  if installed "$p"; then
    echo "dpkg -i skipped: $p is installed already"
    exit 0
  fi
done
remove() { dpkg -r python3-kezdsp kezdsp-plugins libkez32-dev kezdsp libkez32-0 >/dev/null; }
trap remove EXIT
dpkg -i "$(deb kezdsp)" "$(deb libkez32-0)" "$(deb libkez32-dev)" "$(deb kezdsp-plugins)" "$(deb python3-kezdsp)" >/dev/null
grep -q '^urn:kezdsp:' <<<"$(unset LV2_PATH; lv2ls)" || fail "lv2ls does not find the installed plug-ins"
[ "$(command -v kezfx)" = /usr/bin/kezfx ] || fail "kezfx is not on the path"
kezfx list | cmp -s - "$work/list.native" || fail "the installed kezfx lists other providers"
(cd / && unset PYTHONPATH && python_run "$site") | cmp -s - "$work/python.native" || fail "the installed kezdsp computes other values"
# Found where the system looks, with nothing pointing the way.
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
. "$source_dir/tests/install/readme_example.sh"
for way in pkg-config cmake; do
  build_and_run_example "$way" "$work/installed-$way" "$source_dir/README.md"
done
trap - EXIT
remove
for p in "${names[@]}"; do ! installed "$p" || fail "$p is still installed after dpkg -r"; done
[ ! -e /usr/bin/kezfx ] || fail "/usr/bin/kezfx is left after dpkg -r"
[ ! -e "$py" ] || fail "$py is left after dpkg -r"
echo "dpkg ok ($arch): installed, the README's example built and run against it, kezdsp imported, removed"
