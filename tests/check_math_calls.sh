#!/usr/bin/env bash
# The module's results must not depend on the C runtime's elementary
# functions, which differ between platforms: the module calls kez::math.
set -euo pipefail
cd "$1"
hits=$(grep -nE '(std::|[^:a-z_])(sin|cos|tan|exp|log|pow|sinf|cosf|tanf|expf|logf|powf)\s*\(' \
  framework/*.h module/*.cpp filters/*.cpp filters/*.h capture/*.cpp capture/*.h 2>/dev/null | grep -v 'kez::math::' || true)
if [ -n "$hits" ]; then
  echo "C runtime elementary functions used in the module (use kez::math):"; echo "$hits"; exit 1
fi
echo "module uses kez::math only"
