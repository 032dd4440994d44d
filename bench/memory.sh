#!/usr/bin/env bash
# Peak resident memory (/usr/bin/time -f %M) of "ZWebm --convert" against the
# matched ffmpeg command (bench/common.sh: vp9_args) in alternating runs:
# H.264/AAC clips of 720p, 1080p and 4K (goal: at most ffmpeg's peak, ratio
# 1.0) and a 1080p RGBA PNG sequence with alpha (goal: below ffmpeg's); and
# "ZWebm --inspect" reading eight 16384x16384 RGBA PNGs forward against the
# same read of one of them (goal: at most 1.5 times its peak), which shows
# what the read-ahead holds beyond the picture in use.
#
# usage: bench/memory.sh [BUILD_DIR] [RUNS] [SECONDS] [SIZES]
#   BUILD_DIR  the CMake build folder holding app/ZWebm (default: build)
#   RUNS       runs of each side per clip (default: 3)
#   SECONDS    length of the generated clips (default: 2; the encoders'
#              look-ahead of 25 pictures is full after one second)
#   SIZES      any of 720p, 1080p, 4k, png, seq16k, comma-separated (default:
#              all)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-3}
seconds=${3:-2}
sizes=${4:-720p,1080p,4k,png,seq16k}
zwebm=$(zwebm_program "$build") || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PEAK_VARS="work zwebm vp9 vp9png"
vp9=()
vp9png=()

clip() {
  local name=$1 w=$2 h=$3
  ff -f lavfi -i "testsrc2=s=${w}x$h:r=30:d=$seconds" -f lavfi -i "sine=f=440:r=48000:d=$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 192k -ac 2 "$work/$name.mp4"
  mapfile -t vp9 < <(vp9_args "$w" "$h")
  eval "ours_$name() { privately \"\$zwebm\" --convert \"\$work/$name.mp4\" \"\$work/ours-$name.webm\" --quality 1; }"
  eval "ffmpeg_$name() { privately ff -i \"\$work/$name.mp4\" \"\${vp9[@]}\" -ac 2 \"\$work/ffmpeg-$name.webm\"; }"
  compare "$name peak memory" 1.0 KiB peak_kib "$runs" "ours_$name" "ffmpeg_$name"
}

echo "start: $(load); $(nproc) cores; $runs runs each, alternating"
[[ $sizes == *720p* ]] && clip p720 1280 720
[[ $sizes == *1080p* ]] && clip p1080 1920 1080
[[ $sizes == *4k* ]] && clip p2160 3840 2160
if [[ $sizes == *png* ]]; then
  mkdir -p "$work/seq"
  ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$seconds" -f lavfi -i "testsrc=s=1920x1080:r=30:d=$seconds" \
    -filter_complex "[0:v]format=rgba[c];[1:v]format=gray[a];[c][a]alphamerge" "$work/seq/f_%04d.png"
  mapfile -t vp9png < <(vp9_args 1920 1080)
  ours_png() { privately "$zwebm" --convert "$work/seq" "$work/ours-png.webm" --quality 1 --fps 30; }
  ffmpeg_png() {
    privately ff -framerate 30 -i "$work/seq/f_%04d.png" -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuva420p" \
      "${vp9png[@]}" "$work/ffmpeg-png.webm"
  }
  compare "1080p PNG+alpha peak memory (goal: below)" 1.0 KiB peak_kib "$runs" ours_png ffmpeg_png
fi
if [[ $sizes == *seq16k* ]]; then
  # One flat half-transparent picture of 1 GiB in RGBA, a few MB as PNG.
  mkdir -p "$work/big1" "$work/big8"
  # (ffmpeg refuses pictures of 2^28 pixels, so the PNG is written here.)
  python3 - "$work/big1/b_0001.png" <<'PY'
import struct, sys, zlib
w = h = 16384
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
row = b"\0" + bytes((255, 0, 0, 128)) * w  # filter type 0, then the pixels
z = zlib.compressobj(9)
body = b"".join(z.compress(row) for _ in range(h)) + z.flush()
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
    f.write(chunk(b"IDAT", body) + chunk(b"IEND", b""))
PY
  for i in 1 2 3 4 5 6 7 8; do cp "$work/big1/b_0001.png" "$work/big8/b_000$i.png"; done
  eight() { privately "$zwebm" --inspect "$work/big8"; }
  one() { privately "$zwebm" --inspect "$work/big1"; }
  compare "16384x16384 RGBA PNGs read forward, peak memory of 8 against 1" 1.5 KiB peak_kib "$runs" eight one \
    "8 pictures" "1 picture"
fi
echo "end: $(load)"
