#!/usr/bin/env bash
# Times jumps of the picture player in a 1080p30 H.264 clip with B-frames and
# a key frame every 250 pictures (bench/seek_bench: request to shown picture,
# player already open) against ffmpeg's accurate seek on the same times
# (`ffmpeg -ss T -i clip -frames:v 1 -f null -`, a whole process each).
# Prints both per jump, the sums and their ratio (target: 1.0 or less), and
# the machine's load.
#
# usage: bench/seek.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the CMake build folder holding bench/seek_bench (default: build)
#   RUNS       timed runs of each side; the fastest counts per jump (default: 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-3}
bench=$build/bench/seek_bench
if [[ ! -x $bench ]]; then
  echo "seek_bench not found; build it first: cmake --build $build --target seek_bench" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "making a 20 s 1080p30 H.264 clip with a key frame every 250 pictures, as MP4 and MPEG-TS ..."
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=20 \
  -c:v libx264 -preset veryfast -bf 3 -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p "$work/gop250.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/gop250.mp4" -c copy "$work/gop250.ts"

# Key frames at 0, 8.33 and 16.67 s. Each jump seeks: it goes back, or more
# than a second ahead. 8.30 and 16.63 lie just before a key frame (the
# longest decode), 8.37 just after one.
jumps=(8.30 1.00 16.63 4.00 12.00 8.37 2.00 16.00)

# Milliseconds of one ffmpeg run on the clip with the given options.
ffmpeg_ms() {
  local start end
  start=$(date +%s%N)
  ffmpeg -hide_banner -loglevel error -nostdin "$@" -frames:v 1 -f null - >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

uptime
for clip in "$work/gop250.mp4" "$work/gop250.ts"; do
  "$bench" "$clip" 0.5 >/dev/null 2>&1 # warm the file cache
  declare -A ours=() theirs=()
  base=
  for ((r = 0; r < runs; r++)); do
    while read -r _ t _ ms _; do
      [[ -z ${ours[$t]:-} ]] || awk -v a="$ms" -v b="${ours[$t]}" 'BEGIN { exit !(a < b) }' && ours[$t]=$ms
    done < <("$bench" "$clip" "${jumps[@]}" 2>/dev/null | grep '^jump')
    for t in "${jumps[@]}"; do
      ms=$(ffmpeg_ms -ss "$t" -i "$clip")
      [[ -z ${theirs[$t]:-} || $ms -lt ${theirs[$t]} ]] && theirs[$t]=$ms
    done
    ms=$(ffmpeg_ms -i "$clip")
    [[ -z $base || $ms -lt $base ]] && base=$ms
  done

  echo "${clip##*/}"
  printf '%8s %12s %12s\n' "jump s" "player ms" "ffmpeg ms"
  sum_ours=0
  sum_theirs=0
  for t in "${jumps[@]}"; do
    printf '%8s %12s %12s\n' "$t" "${ours[$t]}" "${theirs[$t]}"
    sum_ours=$(awk -v a="$sum_ours" -v b="${ours[$t]}" 'BEGIN { print a + b }')
    sum_theirs=$((sum_theirs + theirs[$t]))
  done
  printf '%8s %12s %12s\n' "sum" "$sum_ours" "$sum_theirs"
  awk -v a="$sum_ours" -v b="$sum_theirs" 'BEGIN { printf "ratio %.3f (target <= 1.0)\n", a / b }'
  echo "ffmpeg without a seek (start-up and first picture): $base ms"
done
uptime
