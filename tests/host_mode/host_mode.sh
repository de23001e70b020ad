#!/usr/bin/env bash
# kezfx's host mode against the outputs of the kezfx that had no other mode:
# the runs of runs.txt on the inputs inputs.py writes, every output file's
# digest (SHA-256 of its bytes; of its decoded samples for OGG Vorbis and
# Opus, whose stream serial numbers are random) compared with digests.txt,
# which the previous kezfx made.
#
#   host_mode.sh check KEZFX [DIGESTS]     # KEZFX's host mode against DIGESTS (digests.txt)
#   host_mode.sh make KEZFX [DIGESTS]      # DIGESTS from KEZFX, a kezfx without modes
#   host_mode.sh make-from REV [DIGESTS]   # the same, REV's kezfx built in a scratch worktree
#
# `check` prints every output that differs and exits 1 if any does; with
# KEZ_HOST_FLAG set it puts that word after `apply` (default --host).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,14p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1 kezfx=$2 digests=${3:-$here/digests.txt}

if [ "$action" = make-from ]; then
  rev=$kezfx
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kez-host-mode-XXXXXX")
  trap 'git -C "$here" worktree remove --force "$scratch/src" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  git -C "$here" worktree add --detach "$scratch/src" "$rev" >/dev/null
  cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF -DKEZ_BUILD_PLUGINS=OFF >/dev/null
  cmake --build "$scratch/build" --target kezfx kezdsp -j "${KEZ_JOBS:-4}" >/dev/null
  "$0" make "$scratch/build/bin/kezfx" "$digests"
  exit
fi
case "$action" in
  check) flag=${KEZ_HOST_FLAG---host} ;;
  make) flag= ;;
  *) usage ;;
esac
kezfx=$(cd "$(dirname "$kezfx")" && pwd)/$(basename "$kezfx")

work=$(mktemp -d "${TMPDIR:-/tmp}/kez-host-mode-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/inputs.py" "$work/inputs"
(
  cd "$work/inputs"
  sox s16.wav s16.flac
  sox s16.wav s16.aiff
  sox s16.wav s16.au
  sox s16.wav s16.ogg
)

# The digest of one output: of its samples as 64-bit floats for the types
# whose containers hold random numbers, of its bytes otherwise.
digest() {
  case "$1" in
    *.ogg | *.oga | *.opus)
      sndfile-convert -float64 "$1" "$work/decoded.raw" >/dev/null
      echo "samples:$(sha256sum <"$work/decoded.raw" | cut -d' ' -f1)"
      ;;
    *) echo "bytes:$(sha256sum <"$1" | cut -d' ' -f1)" ;;
  esac
}

made=$work/digests.txt
: >"$made"
n=0
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  n=$((n + 1))
  dir=$work/run$n
  mkdir "$dir"
  ln -s "$work"/inputs/* "$dir"/
  status=0
  (cd "$dir" && K=$kezfx H=$flag eval "$line") >"$dir/.stdout" 2>"$dir/.stderr" || status=$?
  outputs=$(cd "$dir" && find . -type f -path './out*' | sed 's|^\./||' | LC_ALL=C sort)
  if [ -z "$outputs" ]; then
    echo "$n	-	status $status, no output	$line" >>"$made"
    continue
  fi
  for f in $outputs; do
    echo "$n	$f	$(digest "$dir/$f")	$line" >>"$made"
  done
  rm -rf "$dir"
done <"$here/runs.txt"

if [ "$action" = make ]; then
  {
    echo "# Made by tests/host_mode/host_mode.sh from runs.txt: run, output, digest, command."
    cat "$made"
  } >"$digests"
  echo "$n runs, $(wc -l <"$made") outputs: $digests" >&2
  exit 0
fi

# The comparison is by run number and output name; the command is shown.
differ=0
while IFS=$'\t' read -r run file want line; do
  case "$run" in '#'*) continue ;; esac
  got=$(awk -F'\t' -v r="$run" -v f="$file" '$1 == r && $2 == f { print $3 }' "$made")
  if [ "$got" != "$want" ]; then
    differ=$((differ + 1))
    echo "differs: run $run ($line): $file: ${got:-missing} (was $want)"
  fi
done <"$digests"
extra=$(awk -F'\t' 'NR == FNR { if ($1 !~ /^#/) seen[$1 "\t" $2] = 1; next } !(($1 "\t" $2) in seen)' \
  "$digests" "$made")
if [ -n "$extra" ]; then
  differ=$((differ + 1))
  echo "outputs that were not made before:"
  echo "$extra"
fi
total=$(grep -vc '^#' "$digests")
if [ "$differ" -gt 0 ]; then
  echo "host mode: $differ of $total outputs of $n runs differ from the previous kezfx's"
  exit 1
fi
echo "host mode: all $total outputs of $n runs equal the previous kezfx's"
