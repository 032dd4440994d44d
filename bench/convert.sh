#!/usr/bin/env bash
# Times the program's own command line ("ZWebm --convert", quality Medium)
# against the matched ffmpeg command (bench/common.sh: vp9_args) on a 1080p
# H.264/AAC clip (goal: ratio 1.0 or less) and on a 720p RGBA PNG sequence
# with alpha (goal: 0.75 or less). Runs alternate between the two sides; the
# medians of wall-clock and of CPU time (user + system) and their ratios, the
# output sizes and the SSIM of each output against its source are printed,
# with the machine's load.
#
# ffmpeg converts the RGBA pictures with the same BT.709 limited-range matrix
# (the program also weights chroma by alpha, ffmpeg does not).
#
# Goals: 1080p wall and CPU at most ffmpeg's; the alpha sequence at most
# 0.75 of ffmpeg's wall-clock time and at most its CPU time.
#
# Where the CPU time of an alpha conversion went, and what was done
# (2026-12-17, 8 cores):
# - Instructions (valgrind --tool=callgrind, the first 10 pictures): ours
#   8.44e9 against ffmpeg's 8.93e9; libvpx 7.25e9 against 7.32e9, our own
#   pipeline 1.2e9 against 1.6e9 (PNG inflate 0.30e9, Qt's ARGB32 to RGBA
#   pass 0.09e9, rgbaToFrame 0.11e9; ffmpeg's swscale 0.51e9).
# - Time (perf record -e cpu-clock): libvpx is 85 % of the samples on both
#   sides, but ours took about 7 % more time for the same instructions: the
#   two encoders ran side by side with one worker per hardware thread each
#   (16 workers on 8 cores), where ffmpeg runs them one after the other.
# - So the alpha encoder now has half the workers (vp9Threads), and Qt's
#   ARGB32 pictures go into rgbaToFrame in their own byte order. Neither
#   changes a byte of the output (the same file for 2, 3, 4 and 8 alpha
#   workers).
# - This script, RUNS 7, SECONDS 10, CLIPS alpha, on a quiet machine (load
#   3.5 to 4.3 with the bench itself): wall 22.0 s against 33.0 s (0.667),
#   CPU 96.2 s against 99.7 s (0.965; median ratio of the pairs 0.962). Before
#   the change (RUNS 5, load 2.7 to 4.9): wall 0.736, CPU 1.019 (114.1 s
#   against 112.0 s). 1080p H.264 (unchanged; RUNS 5 and 3): CPU 0.995 and
#   1.041, wall 1.031 and 1.021: within the drift of this machine, whose
#   speed moved by up to 40 % within an hour; compare the pairs' ratios and
#   quiet machines only.
#
# usage: bench/convert.sh [BUILD_DIR] [RUNS] [SECONDS] [RATE] [CLIPS]
#   BUILD_DIR  the CMake build folder holding app/ZWebm (default: build)
#   RUNS       timed runs of each side per clip (default: 3)
#   SECONDS    length of the generated clips (default: 3)
#   RATE       frame rate of the 1080p clip (default: 30)
#   CLIPS      both (default), video (the 1080p clip) or alpha (the sequence)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-3}
seconds=${3:-3}
rate=${4:-30}
clips=${5:-both}
zwebm=$(zwebm_program "$build") || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making a ${seconds} s 1080p$rate H.264/AAC clip and a ${seconds} s 720p30 RGBA PNG sequence ..."
ff -f lavfi -i "testsrc2=s=1920x1080:r=$rate:d=$seconds" -f lavfi -i "sine=f=440:r=48000:d=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 "$work/clip1080p.mp4"
mkdir -p "$work/seq"
# Colour from one moving pattern, alpha from another.
ff -f lavfi -i "testsrc2=s=1280x720:r=30:d=$seconds" -f lavfi -i "testsrc=s=1280x720:r=30:d=$seconds" \
  -filter_complex "[0:v]format=rgba[c];[1:v]format=gray[a];[c][a]alphamerge" "$work/seq/f_%04d.png"

mapfile -t vp9_1080 < <(vp9_args 1920 1080)
mapfile -t vp9_720 < <(vp9_args 1280 720)
ours_clip() { privately "$zwebm" --convert "$work/clip1080p.mp4" "$work/ours-clip.webm" --quality 1; }
ffmpeg_clip() { privately ff -i "$work/clip1080p.mp4" "${vp9_1080[@]}" -ac 2 "$work/ffmpeg-clip.webm"; }
ours_seq() { privately "$zwebm" --convert "$work/seq/f_0001.png" "$work/ours-seq.webm" --quality 1 --fps 30; }
ffmpeg_seq() {
  privately ff -framerate 30 -i "$work/seq/f_%04d.png" -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuva420p" \
    "${vp9_720[@]}" "$work/ffmpeg-seq.webm"
}

# SSIM "All" of a converted file against its source: in 4:2:0 for a video
# source, in RGB for the RGBA pictures (each side converted with its own
# colour matrix), or of the alpha planes; the libvpx decoder reads alpha.
ssim() {
  local out=$1 src=$2 mode=${3:-yuv} graph
  case $mode in
    alpha) graph="[0:v]alphaextract[a];[1:v]alphaextract[b];[a][b]ssim" ;;
    rgb) graph="[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]ssim" ;;
    *) graph="[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" ;;
  esac
  local -a input=(-i "$src")
  [[ $src == *%04d.png ]] && input=(-framerate 30 -i "$src")
  ffmpeg -hide_banner -nostdin -c:v libvpx-vp9 -i "$out" "${input[@]}" -lavfi "$graph" -f null - 2>&1 |
    sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}

echo "start: $(load); $(nproc) cores; $runs runs each, alternating"
PEAK_VARS="work zwebm vp9_1080 vp9_720"
[[ $clips == alpha ]] || compare "1080p H.264 convert" 1.0 ms wall_cpu_ms "$runs" ours_clip ffmpeg_clip
[[ $clips == video ]] || compare "720p PNG+alpha convert" 0.75/1.0 ms wall_cpu_ms "$runs" ours_seq ffmpeg_seq
echo "end: $(load)"

echo
printf '%-16s %-14s %12s %10s %10s\n' clip side bytes SSIM alphaSSIM
for side in ours ffmpeg; do
  [[ $clips != alpha ]] || break
  f=$work/$side-clip.webm
  printf '%-16s %-14s %12d %10s %10s\n' "1080p H.264" "$side" "$(stat -c %s "$f")" "$(ssim "$f" "$work/clip1080p.mp4")" "-"
done
for side in ours ffmpeg; do
  [[ $clips != video ]] || break
  f=$work/$side-seq.webm
  printf '%-16s %-14s %12d %10s %10s\n' "720p PNG+alpha" "$side" "$(stat -c %s "$f")" \
    "$(ssim "$f" "$work/seq/f_%04d.png" rgb)" "$(ssim "$f" "$work/seq/f_%04d.png" alpha)"
done
