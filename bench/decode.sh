#!/usr/bin/env bash
# Times a full decode through the program's sources (bench/decode_bench: every
# picture, then all audio) against ffmpeg decoding the same input, both as
# whole processes, in alternating runs; prints the medians of wall-clock and
# of CPU time (user + system) and their ratios.
#
#   1080p H.264 + AAC, 300 frames     vs  ffmpeg -i clip -f null -            (goal 1.0)
#   1080p VP9 with alpha WebM          vs  ffmpeg -c:v libvpx-vp9 -i clip -f null -
#                                          (libvpx decodes colour and alpha) (goal 1.0)
#   1080p RGBA PNG sequence, 150 pics  vs  ffmpeg decoding and converting to BT.709
#                                          limited yuva420p                  (goal 1.5)
#
# Both sides use their default decoder threads.
#
# usage: bench/decode.sh [BUILD_DIR] [RUNS] [CASES]
#   BUILD_DIR  the CMake build folder holding bench/decode_bench (default: build)
#   RUNS       timed runs of each side (default: 5)
#   CASES      any of h264, alpha, png, comma-separated (default: all)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-5}
cases=${3:-h264,alpha,png}
bench=$(built_program "$build" decode_bench) || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours_h264() { "$bench" "$work/clip.mp4"; }
ffmpeg_h264() { ff -i "$work/clip.mp4" -f null -; }
ours_alpha() { "$bench" "$work/alpha.webm"; }
ffmpeg_alpha() { ff -c:v libvpx-vp9 -i "$work/alpha.webm" -f null -; }
ours_png() { "$bench" "$work/seq" 30; }
ffmpeg_png() {
  ff -framerate 30 -i "$work/seq/f_%04d.png" -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuva420p" \
    -f null -
}

PEAK_VARS="work bench"
echo "start: $(load); $(nproc) cores; $runs runs each, alternating"
if [[ $cases == *h264* ]]; then
  ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=f=440:r=48000:d=10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$work/clip.mp4"
  compare "1080p H.264 decode" 1.0 ms wall_cpu_ms "$runs" ours_h264 ffmpeg_h264
fi
if [[ $cases == *alpha* ]]; then
  ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=5 -vf \
    "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X+Y+N*8,256)'" \
    -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 4M "$work/alpha.webm"
  compare "1080p VP9+alpha decode" 1.0 ms wall_cpu_ms "$runs" ours_alpha ffmpeg_alpha
fi
if [[ $cases == *png* ]]; then
  mkdir -p "$work/seq"
  ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=5 -f lavfi -i testsrc=s=1920x1080:r=30:d=5 \
    -filter_complex "[0:v]format=rgba[c];[1:v]format=gray[a];[c][a]alphamerge" "$work/seq/f_%04d.png"
  compare "1080p PNG sequence decode" 1.5 ms wall_cpu_ms "$runs" ours_png ffmpeg_png
fi
echo "end: $(load)"
