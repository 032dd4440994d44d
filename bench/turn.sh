#!/usr/bin/env bash
# Times the quarter turn of 1080p NV12 pictures (turnPlane, as phone clips
# shown upright need it) against a turn of one element at a time, in one
# process, in alternating runs; prints the medians per picture (goal: 1 ms).
#
# usage: bench/turn.sh [BUILD_DIR] [RUNS] [PICTURES]
#   BUILD_DIR  the CMake build folder holding bench/turn_bench (default: build)
#   RUNS       timed runs of each side (default: 9)
#   PICTURES   pictures per run (default: 30)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
bench=$(built_program "$build" turn_bench) || exit 1

echo "start: $(load); $(nproc) cores"
"$bench" "${2:-9}" "${3:-30}"
echo "end: $(load)"
