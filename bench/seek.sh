#!/usr/bin/env bash
# Times the jumps of the program's video-file reader (bench/seek_bench
# --reader: seekVideo and the picture at or before the time, source already
# open) against FFmpeg's own seek in process (bench/ffmpeg_seek_bench:
# av_seek_frame backwards to the key frame, then decoding on to the picture
# at or before the time, file already open, with FFmpeg's automatic decoder
# threads as the ffmpeg command uses them), on a 1080p30 H.264 clip with
# B-frames and a key frame every 250 pictures, as MP4 and as MPEG-TS. Every
# side is one process per run that opens the file once and makes every
# jump; only the jumps are timed. Runs alternate between the sides; the
# medians of the runs' sums, the ratio (goal: 1.0 or less) and the median of
# each jump are printed, with the machine's load. Beside them, for
# reference: FFmpeg's seek on one decoder thread (libavcodec's own default),
# and the picture player's jumps (bench/seek_bench without --reader: request
# to the shown picture, which adds the 1920 x 1080 screen picture).
#
# usage: bench/seek.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the CMake build folder holding bench/seek_bench (default: build)
#   RUNS       timed runs of each side (default: 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-5}
ours=$(built_program "$build" seek_bench) || exit 1
theirs=$(built_program "$build" ffmpeg_seek_bench) || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of the caller's settings is read or written.
private_home "$work"
chmod 700 "$XDG_RUNTIME_DIR"

echo "making a 20 s 1080p30 H.264 clip with a key frame every 250 pictures, as MP4 and MPEG-TS ..."
ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=20 -c:v libx264 -preset veryfast -bf 3 -g 250 -keyint_min 250 \
  -sc_threshold 0 -pix_fmt yuv420p "$work/gop250.mp4"
ff -i "$work/gop250.mp4" -c copy "$work/gop250.ts"

# Key frames at 0, 8.33 and 16.67 s. Each jump seeks: it goes back, or more
# than a second ahead. 8.30 and 16.63 lie just before a key frame (the
# longest decode), 8.37 just after one.
jumps=(8.30 1.00 16.63 4.00 12.00 8.37 2.00 16.00)

# Each side prints "jump T s  MS ms ..." lines, then "total MS ms".
echo "load at the start: $(load)"
sides=(reader ffmpeg ffmpeg1 player)
side_reader() { "$ours" --reader "$1" "${jumps[@]}" 2>&1; }
side_ffmpeg() { "$theirs" "$1" "${jumps[@]}" 2>&1; }
side_ffmpeg1() { "$theirs" --threads 1 "$1" "${jumps[@]}" 2>&1; }
side_player() { "$ours" "$1" "${jumps[@]}" 2>&1; }
# The median of the numbers on standard input.
med() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for clip in "$work/gop250.mp4" "$work/gop250.ts"; do
  for side in "${sides[@]}"; do
    "side_$side" "$clip" >/dev/null # warm-up: file cache, libraries
    : >"$work/$side.txt"
  done
  for ((i = 0; i < runs; i++)); do
    for side in "${sides[@]}"; do "side_$side" "$clip" >>"$work/$side.txt"; done
  done
  if grep -h ERROR "$work"/*.txt; then exit 1; fi
  echo "${clip##*/} ($runs runs each, load now: $(load))"
  printf '%8s' "jump s"
  for side in "${sides[@]}"; do printf ' %12s' "$side ms"; done
  echo
  for t in "${jumps[@]}"; do
    printf '%8s' "$t"
    for side in "${sides[@]}"; do
      printf ' %12s' "$(awk -v t="$t" '$1 == "jump" && $2 == t { print $4 }' "$work/$side.txt" | med)"
    done
    echo
  done
  declare -A sum=()
  for side in "${sides[@]}"; do
    echo "sums $side: $(awk '$1 == "total" { print $2 }' "$work/$side.txt" | tr '\n' ' ')ms"
    sum[$side]=$(awk '$1 == "total" { print $2 }' "$work/$side.txt" | med)
  done
  awk -v a="${sum[reader]}" -v b="${sum[ffmpeg]}" -v c="${sum[ffmpeg1]}" 'BEGIN {
    r = a / b
    printf "median sum: reader %.1f ms vs ffmpeg %.1f ms, ratio %.3f (goal <= 1.0) %s; vs ffmpeg on one thread %.1f ms, ratio %.3f\n", a, b, r, (r <= 1.0 ? "met" : "MISSED"), c, a / c
  }'
done
echo "load at the end: $(load)"
