#!/usr/bin/env bash
# The module exports its entry point alone and imports only host functions
# that the host interface declares.
set -euo pipefail
module=$1
defined=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$defined" != "HUX_Main" ]; then
  echo "module defines more than HUX_Main:"; echo "$defined"; exit 1
fi
host=(HUX_alloc_provider_handle HUX_register_interface HUX_unregister_interface PIV_mem_alloc_lock
      PIV_mem_free_lock PIV_digital_configuration PIV_MMX_available PIV_sample_playback_rate)
imports=$(nm -D --undefined-only "$module" | awk '{print $2}' | grep -E '^(HUX_|PIV_)' | sort)
for sym in $imports; do
  case " ${host[*]} " in *" $sym "*) ;; *) echo "unexpected host import $sym"; exit 1 ;; esac
done
expected=${2:-}
if [ -n "$expected" ] && [ "$(echo "$imports" | wc -l)" -ne "$expected" ]; then
  echo "expected $expected host imports, found:"; echo "$imports"; exit 1
fi
echo "exports ok: HUX_Main; host imports: $(echo $imports)"
