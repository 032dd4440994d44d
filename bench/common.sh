# Shared parts of the benchmark scripts (sourced, not run).
#
# Every comparison runs the two commands alternately (ours, theirs, ours,
# theirs ...) after one warm-up run of each, so that a change in the
# machine's load hits both sides alike, and compares the medians. The load
# at the start and the end is printed with the figures: on a busy machine
# only the ratios mean anything.

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Runs the given command with a HOME and XDG folders of its own, made for this
# run and removed after it, so that no run reads or writes the caller's
# settings and every run starts from the same empty ones. Both sides of a
# comparison run this way.
privately() {
  local home rc=0
  home=$(mktemp -d)
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
  chmod 700 "$home/runtime"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime "$@" || rc=$?
  rm -rf "$home"
  return "$rc"
}

# Wall-clock milliseconds of one run of the given command.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# Runs the given shell function in a bash started by /usr/bin/time with the
# format $2, with the functions of this shell and the variables named in
# PEAK_VARS, and prints the last line /usr/bin/time wrote.
time_function() {
  local file script
  file=$(mktemp)
  script=$(mktemp)
  {
    declare -f
    [[ -n ${PEAK_VARS:-} ]] && declare -p $PEAK_VARS
    echo "$1"
  } >"$script"
  /usr/bin/time -f "$2" -o "$file" bash "$script" >/dev/null 2>&1
  tail -1 "$file"
  rm -f "$file" "$script"
}

# Peak resident memory of one run of the given shell function, in KiB.
peak_kib() { time_function "$1" %M; }

# Wall-clock and CPU (user + system, the function's processes included)
# milliseconds of one run of the given shell function, as "WALL CPU".
wall_cpu_ms() { time_function "$1" "%e %U %S" | awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }'; }

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Points HOME and the XDG folders of this shell, and of everything it runs,
# at new folders under $1, so that no run reads or writes the caller's
# settings (for benches whose runs share one set of folders).
private_home() {
  export HOME=$1/home XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache
  export XDG_RUNTIME_DIR=$1/runtime
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# Prints the program $2 built in the build folder $1 at the relative path $3
# (default: bench/$2); ends the script with a hint when it has not been built.
built_program() {
  local program=$1/${3:-bench/$2}
  if [[ ! -x $program ]]; then
    echo "$2 not found; build it first: cmake --build $1 --target $2" >&2
    exit 1
  fi
  echo "$program"
}

# Prints the built program of the build folder $1; fails with a hint when it
# has not been built.
zwebm_program() { built_program "$1" ZWebm app/ZWebm; }

load() { uptime | sed 's/.*load average/load average/'; }

# compare NAME GOAL UNIT PROBE RUNS OURS THEIRS [LABEL_OURS LABEL_THEIRS]
#   Runs OURS and THEIRS (shell functions) alternately RUNS times each with
#   PROBE (timed, peak_kib or wall_cpu_ms) and prints both series, the
#   medians and their ratio against GOAL (ours / theirs at most GOAL); with
#   wall_cpu_ms the wall-clock and the CPU figures of the same runs each get
#   their lines. The series are labelled "ours" and "ffmpeg" unless the
#   labels are given.
compare() {
  local name=$1 goal=$2 unit=$3 probe=$4 runs=$5 ours=$6 theirs=$7 v i
  local label_ours=${8:-ours} label_theirs=${9:-ffmpeg}
  local -a a=() b=()
  if [[ $probe == timed || $probe == wall_cpu_ms ]]; then
    "$ours" >/dev/null 2>&1 # warm-up: file cache, libraries
    "$theirs" >/dev/null 2>&1
  fi
  for ((i = 0; i < runs; i++)); do
    v=$("$probe" "$ours") && a+=("$v")
    v=$("$probe" "$theirs") && b+=("$v")
  done
  if [[ $probe == wall_cpu_ms ]]; then
    local -a aw=() ac=() bw=() bc=()
    for v in "${a[@]}"; do aw+=("${v% *}") && ac+=("${v#* }"); done
    for v in "${b[@]}"; do bw+=("${v% *}") && bc+=("${v#* }"); done
    # GOAL may be WALL/CPU: a goal for each.
    report "$name, wall" "${goal%/*}" "$unit" "$label_ours" "$label_theirs" "${#aw[@]}" "${aw[@]}" "${bw[@]}"
    report "$name, CPU" "${goal#*/}" "$unit" "$label_ours" "$label_theirs" "${#ac[@]}" "${ac[@]}" "${bc[@]}"
  else
    report "$name" "$goal" "$unit" "$label_ours" "$label_theirs" "${#a[@]}" "${a[@]}" "${b[@]}"
  fi
}

# report NAME GOAL UNIT LABEL_OURS LABEL_THEIRS COUNT OURS... THEIRS...
#   Prints both series (COUNT values each), their medians and the ratio, and
#   the median of the ratios of the runs made one after the other (the i-th
#   of each side), which a machine whose speed drifts during the bench moves
#   less.
report() {
  local name=$1 goal=$2 unit=$3 la=$4 lb=$5 count=$6
  shift 6
  local -a a=("${@:1:count}") b=("${@:count+1}")
  local ma mb
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
  echo "$name: $la ${a[*]} $unit; $lb ${b[*]} $unit"
  # The i-th runs of both sides, one after the other: a[i] / b[i].
  local pairs
  pairs=$(printf '%s\n' "${a[@]}" "${b[@]}" | awk -v n="$count" '{ v[NR] = $1 }
    END { for (i = 1; i <= n; i++) printf "%.4f\n", (v[n + i] > 0) ? v[i] / v[n + i] : 0 }' | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  awk -v n="$name" -v a="$ma" -v b="$mb" -v g="$goal" -v u="$unit" -v p="$pairs" 'BEGIN {
    r = a / b
    printf "%s: median %d %s vs %d %s, ratio %.3f (goal <= %s) %s; median ratio of the pairs %.3f\n",
      n, a, u, b, u, r, g, (r <= g ? "met" : "MISSED"), p
  }'
}

# The ffmpeg settings that match the program's conversion of a WIDTH x HEIGHT
# picture at quality Medium: cq-level 36 as -crf 36 -b:v 0, good deadline,
# cpu-used 3 up to 1920x1080 pixels else 4, row-mt, tile columns by width
# (log2: 0 below 512, 1 below 1024, else 2), 25 frames of look-ahead with
# auto alt-ref, key frames only where forced, forced every 2 s of output,
# min(cores, 16) encoder threads, BT.709 limited range written into the
# stream and the container, Opus at 128 kbit/s (the program's rate) when
# there is audio. Prints one argument per line (read with mapfile).
vp9_args() {
  local w=$1 h=$2 cores threads
  cores=$(nproc)
  threads=$((cores < 16 ? cores : 16))
  printf '%s\n' -c:v libvpx-vp9 -deadline good -crf 36 -b:v 0 \
    -cpu-used "$((w * h <= 2073600 ? 3 : 4))" -row-mt 1 -tile-columns "$((w < 512 ? 0 : w < 1024 ? 1 : 2))" \
    -lag-in-frames 25 -auto-alt-ref 1 -g 100000 -keyint_min 100000 -force_key_frames 'expr:gte(t,n_forced*2)' \
    -threads "$threads" -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
    -c:a libopus -b:a 128k
}
