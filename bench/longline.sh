#!/usr/bin/env bash
# Times the host channel on one very long line: a JSON message of SIZE MiB
# (default 64) without a line break before its end, fed to bench/channel_bench
# from a file. The reader must search only the newly read bytes for the line
# end, so the time grows with the size, not with its square (target for
# 64 MiB: well under a second).
#
# usage: bench/longline.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=${1:-$here/../build}
mib=${2:-64}
bench=$(built_program "$build" channel_bench) || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/line.jsonl
{
  printf '{"type":"long","pad":"'
  head -c $((mib * 1024 * 1024)) /dev/zero | tr '\0' 'a'
  printf '"}\n'
} > "$input"
echo "machine load: $(uptime)"
echo "one line of $mib MiB:"
"$bench" < "$input" 2>&1 > "$work/out.jsonl"
