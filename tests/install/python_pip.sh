#!/usr/bin/env bash
# The Python package as a newcomer installs it, from a copy of the checkout
# on a machine without network access: pip install --no-build-isolation
# --no-index into a virtual environment that sees Debian's packages (NumPy,
# pybind11, setuptools), without the network where the machine lets a
# process drop it; then the pytest suite on the installed package, from
# another folder (so that nothing of the checkout is imported).
#   python_pip.sh PYTHON SOURCE WORK   (a run folder of its own in WORK, removed when it passes)
set -euo pipefail
python=$1 source=$2
mkdir -p "$3"
work=$(mktemp -d "$3/run.XXXXXX")  # another run of the suite may be beside this one
mkdir -p "$work/src"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The checkout as it stands (tracked and new files, not what is ignored).
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf -) |
  tar -xf - -C "$work/src"
"$python" -m venv --system-site-packages "$work/venv"
offline=()
if unshare --net true 2>/dev/null; then offline=(unshare --net); fi
(cd "$work/src" && CMAKE_BUILD_PARALLEL_LEVEL=${KEZ_JOBS:-4} "${offline[@]}" \
  "$work/venv/bin/pip" install --no-build-isolation --no-index . >"$work/pip.log" 2>&1) ||
  { tail -30 "$work/pip.log" >&2; fail "pip install"; }
[ ${#offline[@]} -eq 0 ] || echo "installed without network access"
installed=$(cd "$work" && "$work/venv/bin/python" -c 'import kezdsp; print(kezdsp.__file__)')
case $installed in "$work/venv/"*) ;; *) fail "kezdsp imported from $installed" ;; esac
for f in __init__.pyi py.typed; do [ -f "$(dirname "$installed")/$f" ] || fail "$f not installed"; done
# (The cluster test starts Debian's dask-worker, which imports the system's
# packages, not this environment's: the build tree's suite runs it.)
(cd "$work" && "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -c "$source/python/pytest.ini" -m "not cluster" \
  "$source/python/tests")
rm -rf "$work"
