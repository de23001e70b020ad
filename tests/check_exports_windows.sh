#!/usr/bin/env bash
# The Windows module: a PE DLL exporting HUX_Main alone, undecorated;
# importing host functions from kez32.dll by undecorated name and otherwise
# only system DLLs; its own code free of x87 arithmetic.
set -euo pipefail
module=$1
shift  # then the folders of the module's object files
dump=$(i686-w64-mingw32-objdump -p "$module")
exports=$(echo "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF} f&&/^$/{f=0}')
if [ "$exports" != "HUX_Main" ]; then echo "exports: $exports"; exit 1; fi
dlls=$(echo "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
for d in $dlls; do
  case "$d" in
    kez32.dll|kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|api-ms-win-*) ;;
    *) echo "depends on non-system DLL $d"; exit 1 ;;
  esac
done
imports=$(echo "$dump" | awk '/DLL Name: kez32.dll/{f=1;next} /DLL Name:/{f=0} f&&/^[[:space:]]*$/{f=0} f&&NF==3&&$2~/^[0-9]+$/{print $3}' | sort)
host="HUX_alloc_provider_handle HUX_register_interface HUX_unregister_interface PIV_MMX_available PIV_digital_configuration PIV_mem_alloc_lock PIV_mem_free_lock PIV_sample_playback_rate"
for sym in $imports; do
  case " $host " in *" $sym "*) ;; *) echo "unexpected import $sym from kez32.dll"; exit 1 ;; esac
done
# The 32-bit calling convention returns float and double values in the x87
# register, so plain loads, stores and constant loads (moves) remain, and
# the compiler may take a returned value's sign (fabs, fchs: exact) there; no x87 arithmetic,
# conversion or control-word instruction may.
x87=$(find "$@" -name '*.obj' -exec i686-w64-mingw32-objdump -d --no-show-raw-insn {} + |
  awk '$1 ~ /^[0-9a-f]+:$/ && $2 ~ /^f[a-z0-9]*$/ && $2 !~ /^(fld|flds|fldl|fld1|fldz|fst|fsts|fstl|fstp|fstps|fstpl|fabs|fchs)$/ && n++ < 5')
if [ -n "$x87" ]; then echo "x87 instructions in the module's code:"; echo "$x87"; exit 1; fi
echo "windows module ok: exports HUX_Main; imports $(echo $imports) from kez32.dll; DLLs: $(echo $dlls)"
