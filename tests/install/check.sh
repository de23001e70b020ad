#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a host
# program against it through find_package and through pkg-config.
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix"/lib*/kezdsp/kezdsp.flt || { echo "module not installed"; exit 1; }
test -x "$prefix/bin/kezfx" || { echo "kezfx not installed"; exit 1; }
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$(dirname "$(find "$prefix" -name libkez32.so | head -1)")" "$work/consumer/consumer" | grep -qx "Autopan Filter"
pc_dir=$(dirname "$(find "$prefix" -name kez32.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kez32)
c++ -std=c++20 -DKEZDSP_MODULE="\"$(ls "$prefix"/lib*/kezdsp/kezdsp.flt)\"" \
  "$source/tests/install/consumer/main.cpp" $flags -o "$work/consumer-pc"
LD_LIBRARY_PATH="$(dirname "$(find "$prefix" -name libkez32.so | head -1)")" "$work/consumer-pc" >/dev/null
"$prefix/bin/kezfx" --help >/dev/null
echo "install ok: find_package and pkg-config consumers load the installed module"
