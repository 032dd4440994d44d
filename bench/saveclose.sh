#!/usr/bin/env bash
# How long the window freezes when it is closed during a save of a 2 GB
# result onto another file system (a tmpfs): the time the close waits for the
# save worker, with the copy cut short at its next step (as the menu does
# now) and with a copy that runs to its end (as before). Runs the two sides
# alternately, in-process each (bench/save_close_bench), closing 300 ms into
# the copy, and prints the medians with the load. Needs root (for the tmpfs)
# and about 4.5 GB of free memory and disk.
#
# usage: bench/saveclose.sh [BUILD_DIR] [RUNS]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-5}
bench=$(built_program "$build" save_close_bench) || exit 1

work=$(mktemp -d)
cleanup() {
  umount "$work/target" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/target"
head -c 2000000000 /dev/urandom > "$work/result.webm"
mount -t tmpfs -o size=2200m tmpfs "$work/target"
private_home "$work"

now=() before=()
echo "machine load at start: $(uptime)"
for ((i = 0; i < runs; ++i)); do
  rm -f "$work/target/"* "$work/target/".* 2>/dev/null || true
  now+=("$("$bench" "$work/result.webm" "$work/target/out.webm" 300 | cut -d' ' -f1)")
  rm -f "$work/target/"* "$work/target/".* 2>/dev/null || true
  before+=("$("$bench" "$work/result.webm" "$work/target/out.webm" 300 --uncancellable | cut -d' ' -f1)")
done
echo "machine load at end: $(uptime)"
echo "window frozen on close, copy cut short (now):    median $(median "${now[@]}") ms of ${now[*]}"
echo "window frozen on close, copy runs to its end (before): median $(median "${before[@]}") ms of ${before[*]}"
