#!/usr/bin/env bash
# Times the jumps of the program's video-file reader (bench/seek_bench
# --reader: seekVideo and the picture at or before the time, source already
# open) against FFmpeg's own seek in process (bench/ffmpeg_seek_bench:
# av_seek_frame backwards to the key frame, then decoding on to the picture
# at or before the time, file already open), on a 1080p30 H.264 clip with
# B-frames and a key frame every 250 pictures, as MP4 and as MPEG-TS. Both
# sides are one process per run that opens the file once and makes every
# jump; only the jumps are timed. Runs alternate between the two sides; the
# medians of the runs' sums, their ratio (goal: 1.0 or less) and the median
# of each jump are printed, with the machine's load. For reference, the
# median of each jump of the picture player (bench/seek_bench without
# --reader: request to the shown picture, which adds the screen picture of
# 1920 x 1080 to the reader's jump) is printed beside them.
#
# usage: bench/seek.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the CMake build folder holding bench/seek_bench (default: build)
#   RUNS       timed runs of each side (default: 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-5}
ours=$build/bench/seek_bench
theirs=$build/bench/ffmpeg_seek_bench
for b in "$ours" "$theirs"; do
  if [[ ! -x $b ]]; then
    echo "${b##*/} not found; build it first: cmake --build $build --target ${b##*/}" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of the caller's settings is read or written.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

echo "making a 20 s 1080p30 H.264 clip with a key frame every 250 pictures, as MP4 and MPEG-TS ..."
ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=20 -c:v libx264 -preset veryfast -bf 3 -g 250 -keyint_min 250 \
  -sc_threshold 0 -pix_fmt yuv420p "$work/gop250.mp4"
ff -i "$work/gop250.mp4" -c copy "$work/gop250.ts"

# Key frames at 0, 8.33 and 16.67 s. Each jump seeks: it goes back, or more
# than a second ahead. 8.30 and 16.63 lie just before a key frame (the
# longest decode), 8.37 just after one.
jumps=(8.30 1.00 16.63 4.00 12.00 8.37 2.00 16.00)

# One run of a side: "jump T s  MS ms ..." lines, then "total MS ms".
run() { "$@" "${jumps[@]}" 2>&1; }

echo "load at the start: $(load)"
for clip in "$work/gop250.mp4" "$work/gop250.ts"; do
  run "$ours" --reader "$clip" >/dev/null # warm-up: file cache, libraries
  run "$theirs" "$clip" >/dev/null
  : >"$work/ours.txt"
  : >"$work/theirs.txt"
  : >"$work/player.txt"
  for ((i = 0; i < runs; i++)); do
    run "$ours" --reader "$clip" >>"$work/ours.txt"
    run "$theirs" "$clip" >>"$work/theirs.txt"
    run "$ours" "$clip" >>"$work/player.txt"
  done
  if grep -h ERROR "$work/ours.txt" "$work/theirs.txt" "$work/player.txt"; then exit 1; fi
  echo "${clip##*/} ($runs runs each, load now: $(load))"
  printf '%8s %12s %12s %12s\n' "jump s" "reader ms" "ffmpeg ms" "player ms"
  # The median of one jump's milliseconds in a side's runs.
  jump_median() {
    awk -v t="$1" '$1 == "jump" && $2 == t { print $4 }' "$2" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  }
  for t in "${jumps[@]}"; do
    printf '%8s %12s %12s %12s\n' "$t" "$(jump_median "$t" "$work/ours.txt")" "$(jump_median "$t" "$work/theirs.txt")" \
      "$(jump_median "$t" "$work/player.txt")"
  done
  sums_ours=$(awk '$1 == "total" { print $2 }' "$work/ours.txt" | tr '\n' ' ')
  sums_theirs=$(awk '$1 == "total" { print $2 }' "$work/theirs.txt" | tr '\n' ' ')
  echo "sums: reader $sums_ours ms; ffmpeg $sums_theirs ms"
  awk -v a="$sums_ours" -v b="$sums_theirs" 'function med(s,  n, v, i, j, t) {
      n = split(s, v, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    BEGIN {
      ma = med(a); mb = med(b); r = ma / mb
      printf "median sum: reader %.1f ms vs ffmpeg %.1f ms, ratio %.3f (goal <= 1.0) %s\n", ma, mb, r, (r <= 1.0 ? "met" : "MISSED")
    }'
done
echo "load at the end: $(load)"
