#!/usr/bin/env bash
# What opening an MP4 costs the program besides FFmpeg's own reading: how
# often the file is opened and how many of its bytes are read while one
# source is opened the way a conversion starts (bench/open_bench: the source
# with its facts and first picture, then its first sound block), counted with
# strace, and the time that takes, on a one-hour 60 fps clip with sound whose
# index ("moov") is several MiB. With a second open_bench (built from another
# checkout) the two are run alternately and compared: counts, and the medians
# of the times.
#
# usage: bench/mp4index.sh [BUILD_DIR] [RUNS] [OTHER_OPEN_BENCH]
#   BUILD_DIR         the CMake build folder holding bench/open_bench (default: build)
#   RUNS              timed runs of each side (default: 7)
#   OTHER_OPEN_BENCH  an open_bench to compare with (say, one built before a change)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-7}
ours=$(built_program "$build" open_bench) || exit 1
theirs=${3:-}
command -v strace >/dev/null || {
  echo "strace is needed to count the opens and reads" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
private_home "$work"

clip=$work/hour.mp4
echo "making a one-hour 64x64 60 fps H.264 clip with B-frames and AAC sound ..."
ff -f lavfi -i testsrc2=s=64x64:r=60:d=3600 -f lavfi -i sine=r=48000:d=3600 -c:v libx264 -preset ultrafast \
  -bf 2 -g 600 -c:a aac -b:a 32k "$clip"
moov=$(python3 - "$clip" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb'); at = 0
while True:
    f.seek(at); h = f.read(16)
    if len(h) < 8: break
    size, kind = struct.unpack('>I4s', h[:8])
    if size == 1: size = struct.unpack('>Q', h[8:16])[0]
    if kind == b'moov': print(size); break
    if size < 8: break
    at += size
PY
)
echo "clip: $(stat -c %s "$clip") bytes, moov $moov bytes"

# Opens of the clip and bytes read from it during one source opening.
counts() {
  local log=$work/trace.txt
  strace -f -y -e trace=openat,read,pread64 -o "$log" "$1" "$clip" 1 >/dev/null 2>&1
  awk -v f="$clip" '
    /openat\(/ && index($0, "\"" f "\"") && $NF !~ /^-/ { opens++ }
    /(read|pread64)\(/ && index($0, "<" f ">") { n = $NF; if (n > 0) bytes += n }
    END { printf "%d opens, %d bytes read (%.1f MiB)\n", opens, bytes, bytes / 1048576 }' "$log"
}

echo "load at the start: $(load)"
echo "this build: $(counts "$ours")"
[[ -n $theirs ]] && echo "other build: $(counts "$theirs")"

open_ms() { "$1" "$clip" 1 | awk '/^open/ { printf "%d\n", $2 }'; }
side_ours() { open_ms "$ours"; }
side_theirs() { open_ms "$theirs"; }
if [[ -n $theirs ]]; then
  # The time of one source opening, the two builds alternately.
  side_ours >/dev/null
  side_theirs >/dev/null
  a=() b=()
  for ((i = 0; i < runs; i++)); do
    a+=("$(side_ours)")
    b+=("$(side_theirs)")
  done
  report "source opening" 1.0 ms "this build" "other build" "${#a[@]}" "${a[@]}" "${b[@]}"
else
  side_ours >/dev/null
  a=()
  for ((i = 0; i < runs; i++)); do a+=("$(side_ours)"); done
  echo "source opening: ${a[*]} ms; median $(median "${a[@]}") ms"
fi
echo "load at the end: $(load)"
