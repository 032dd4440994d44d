#!/usr/bin/env bash
# Times the program's own command line ("ZWebm --convert") against ffmpeg's libvpx-vp9 with
# the same settings, on a 1080p H.264/AAC clip and on a 720p RGBA PNG
# sequence with alpha. Runs alternate between the two; the median wall times,
# their ratio (target: 1.1 or less), the output sizes and the SSIM of each
# output against its source are printed.
#
# Matching settings: cq-level 36 (quality Medium) as -crf 36 -b:v 0, good
# deadline, cpu-used 3 (both clips are at most 1920x1080), row-mt, tile
# columns 2 (width >= 1024), 25 frames of look-ahead with auto alt-ref, a key
# frame every 2 s, min(cores, 16) threads, Opus at 128 kbit/s.
#
# usage: bench/convert.sh [BUILD_DIR] [RUNS] [SECONDS]
#   BUILD_DIR  the CMake build folder holding app/ZWebm (default: build)
#   RUNS       timed runs of each side per clip (default: 3)
#   SECONDS    length of the generated clips (default: 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-3}
seconds=${3:-3}
zwebm=$build/app/ZWebm
if [[ ! -x $zwebm ]]; then
  echo "ZWebm not found; build it first: cmake --build $build --target ZWebm" >&2
  exit 1
fi

cores=$(nproc)
threads=$((cores < 16 ? cores : 16))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

echo "making a ${seconds} s 1080p30 H.264/AAC clip and a ${seconds} s 720p30 RGBA PNG sequence ..."
ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$seconds" -f lavfi -i "sine=f=440:r=48000:d=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 "$work/clip1080p.mp4"
mkdir -p "$work/seq"
# Colour from one moving pattern, alpha from another.
ff -f lavfi -i "testsrc2=s=1280x720:r=30:d=$seconds" -f lavfi -i "testsrc=s=1280x720:r=30:d=$seconds" \
  -filter_complex "[0:v]format=rgba[c];[1:v]format=gray[a];[c][a]alphamerge" "$work/seq/f_%04d.png"

vp9=(-c:v libvpx-vp9 -deadline good -crf 36 -b:v 0 -cpu-used 3 -row-mt 1 -tile-columns 2
  -lag-in-frames 25 -auto-alt-ref 1 -g 60 -keyint_min 60 -threads "$threads")

ours_clip() { "$zwebm" --convert "$work/clip1080p.mp4" "$work/ours-clip.webm" --quality 1; }
ffmpeg_clip() { ff -i "$work/clip1080p.mp4" "${vp9[@]}" -c:a libopus -b:a 128k -ac 2 "$work/ffmpeg-clip.webm"; }
ours_seq() { "$zwebm" --convert "$work/seq/f_0001.png" "$work/ours-seq.webm" --quality 1 --fps 30; }
ffmpeg_seq() { ff -framerate 30 -i "$work/seq/f_%04d.png" "${vp9[@]}" -pix_fmt yuva420p "$work/ffmpeg-seq.webm"; }

# Wall-clock milliseconds of one run of the given command.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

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

measure() {
  local name=$1 ours=$2 theirs=$3 t
  local -a a=() b=()
  "$ours" >/dev/null  # warm-up: file cache, libraries
  "$theirs"
  for ((i = 0; i < runs; i++)); do
    t=$(timed "$ours") && a+=("$t")
    t=$(timed "$theirs") && b+=("$t")
  done
  local ma mb
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
  echo "$name: ZWebm --convert ${a[*]} ms, ffmpeg ${b[*]} ms"
  awk -v n="$name" -v a="$ma" -v b="$mb" 'BEGIN { printf "%s: median %d ms vs %d ms, ratio %.3f (target <= 1.1)\n", n, a, b, a / b }'
}

echo "threads: $threads (of $cores cores), $runs runs each, alternating"
measure "1080p H.264" ours_clip ffmpeg_clip
measure "720p PNG+alpha" ours_seq ffmpeg_seq

echo
printf '%-16s %-14s %12s %10s %10s\n' clip side bytes SSIM alphaSSIM
for side in ours ffmpeg; do
  f=$work/$side-clip.webm
  printf '%-16s %-14s %12d %10s %10s\n' "1080p H.264" "$side" "$(stat -c %s "$f")" "$(ssim "$f" "$work/clip1080p.mp4")" "-"
done
for side in ours ffmpeg; do
  f=$work/$side-seq.webm
  printf '%-16s %-14s %12d %10s %10s\n' "720p PNG+alpha" "$side" "$(stat -c %s "$f")" \
    "$(ssim "$f" "$work/seq/f_%04d.png" rgb)" "$(ssim "$f" "$work/seq/f_%04d.png" alpha)"
done
