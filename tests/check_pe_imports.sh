#!/usr/bin/env bash
# Every Windows binary named needs only system DLLs, and kez32.dll (which
# itself needs only system DLLs): the GCC and C++ runtimes and winpthread
# are linked in, so a copied folder runs on a machine that has nothing else.
#   check_pe_imports.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift
status=0
for file in "$@"; do
  dlls=$("$objdump" -p "$file" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ws2_32.dll | api-ms-win-*) ;;
      kez32.dll) [ "$(basename "$file" | tr '[:upper:]' '[:lower:]')" != kez32.dll ] || {
        echo "$file imports itself"
        status=1
      } ;;
      *) echo "$file needs $dll, which is not a system DLL"; status=1 ;;
    esac
  done
  echo "$(basename "$file"): $(echo $dlls)"
done
exit $status
