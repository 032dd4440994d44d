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
# Where the CPU time of an alpha conversion goes (2026-12-17, 8 cores, other
# builds and tests running beside it):
# - Instructions (valgrind --tool=callgrind, the first 10 pictures of the
#   720p sequence, load-independent): ours 8.44e9 in all against ffmpeg's
#   8.93e9. libvpx executes the same work on both sides (7.25e9 and 7.32e9:
#   the same two encoders with the same settings); the rest is 1.2e9 for us
#   (PNG inflate 0.30e9, libc 0.47e9, Qt's ARGB32 to RGBA8888 pass 0.09e9,
#   rgbaToFrame 0.11e9) against 1.6e9 for ffmpeg (swscale alone 0.51e9).
#   Nothing in our own pipeline does more work than ffmpeg's.
# - Time: what is left is how well the two encoders, which run side by side
#   with libvpx's workers each, use the cores. Alternating runs (old build,
#   ffmpeg) at load 16 to 29, 4 pairs: CPU 22.2/23.2/28.5/28.9 s against
#   25.4/27.0/31.6/27.2 s (median ratio 0.95), wall 9.6/10.4/12.5/13.3 s
#   against 13.5/14.4/18.1/15.1 s (0.74). This script at load 12 to 20:
#   CPU ratio 1.20 (ours 28.7/29.9/19.3 s, ffmpeg 30.0/23.8/20.6 s), wall
#   0.92; 1080p H.264: CPU 1.03, wall 1.05. At such loads the spread of one
#   side's runs (up to 50 %) is larger than any difference between the
#   sides: compare the figures of a quiet machine (load below 1) only.
# - Sharing the hardware threads between the two encoders (4 + 4 instead of
#   8 + 8 workers on 8 cores) keeps every byte (libvpx's row multithreading
#   gives the same stream for 3, 4 and 8 threads), but showed no CPU gain at
#   these loads (4 pairs: median 27.8 s against 25.8 s), so it is not used.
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
[[ $clips == video ]] || compare "720p PNG+alpha convert" 0.75 ms wall_cpu_ms "$runs" ours_seq ffmpeg_seq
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
