#!/usr/bin/env bash
# Every test of a build tree has a time limit of its own, and outside the
# long runs (label long) one of minutes, not hours: a hung test without one
# would hold the run for CTest's default of 25 minutes.
#   check_time_limits.sh CTEST BUILD
set -euo pipefail
listing=$("$1" --test-dir "$2" --show-only=json-v1)
python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
faults = []
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    limit = props.get("TIMEOUT")
    if limit is None:
        faults.append("no time limit: " + t["name"])
    elif limit > 600 and "long" not in props.get("LABELS", []):
        faults.append(f"a limit of {limit:.0f} s outside the long runs: " + t["name"])
print("\n".join(faults) if faults else f"all {len(tests)} tests have a time limit")
sys.exit(1 if faults else 0)
' <<<"$listing"
