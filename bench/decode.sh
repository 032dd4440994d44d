#!/usr/bin/env bash
# Times a full decode of a 1080p H.264 clip with AAC audio through the
# video-file source (bench/decode_bench) against `ffmpeg -i clip -f null -`,
# both as whole processes, and prints the ratio (target: 1.1 or less).
#
# usage: bench/decode.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the CMake build folder holding bench/decode_bench (default: build)
#   RUNS       timed runs of each side; the fastest counts (default: 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-5}
bench=$build/bench/decode_bench
if [[ ! -x $bench ]]; then
  echo "decode_bench not found; build it first: cmake --build $build --target decode_bench" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/clip1080p.mp4
echo "making a 10 s 1080p30 H.264/AAC clip ..."
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=f=440:r=48000:d=10 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"

# Wall-clock milliseconds of one run of the given command.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

"$bench" "$clip"  # warm the file cache and show what is decoded
best_ours=
best_ffmpeg=
for ((i = 0; i < runs; i++)); do
  t=$(timed "$bench" "$clip")
  [[ -z $best_ours || $t -lt $best_ours ]] && best_ours=$t
  t=$(timed ffmpeg -hide_banner -loglevel error -nostdin -i "$clip" -f null -)
  [[ -z $best_ffmpeg || $t -lt $best_ffmpeg ]] && best_ffmpeg=$t
done

echo "MfSource: ${best_ours} ms   ffmpeg -f null: ${best_ffmpeg} ms   (best of $runs)"
awk -v a="$best_ours" -v b="$best_ffmpeg" 'BEGIN { printf "ratio %.3f (target <= 1.1)\n", a / b }'
