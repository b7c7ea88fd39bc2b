#!/usr/bin/env bash
# Prints what a clean build costs: the CPU time (user + system) of compiling and linking the
# whole tree and the benchmarks (as CI builds them) from an empty build folder with the compiler
# cache off, and the wall time.
#   scripts/build-cost.sh [--top N] [--by-target] [--keep DIR] [--jobs N] [extra cmake -D options...]
# --top N lists the N longest build steps (wall time of each, from ninja's log).
# --by-target sums the steps' wall times per target (a library's files, the test programs' files,
# the benchmarks' files, the links), the share of the build each part holds.
# --keep DIR builds in DIR and leaves it; otherwise a temporary folder is removed afterwards.
# --jobs N runs N build steps at a time (default: one per core), for a machine shared with others.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
top=0
by_target=0
keep=""
jobs=$(nproc)
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --top) top=$2; shift 2 ;;
    --by-target) by_target=1; shift ;;
    --keep) keep=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) cmake_args+=("$1"); shift ;;
  esac
done
if [ -n "$keep" ]; then
  build=$keep
  rm -rf "$build"
else
  build=$(mktemp -d "${TMPDIR:-/tmp}/corvane-build-cost.XXXXXX")
  trap 'rm -rf "$build"' EXIT
fi
export CCACHE_DISABLE=1
cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
targets=(all)
if ninja -C "$build" -t targets all | grep -q '^benchmarks:'; then
  targets+=(benchmarks)
fi
steps=$(ninja -C "$build" -t commands "${targets[@]}" | wc -l)
TIMEFORMAT='%U %S %R'
if ! { time cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/.build.log" 2>&1; } 2>"$build/.cost"; then
  tail -n 30 "$build/.build.log"
  echo "build-cost: the build failed" >&2
  exit 1
fi
read -r user sys wall <"$build/.cost"
printf 'clean build (%s): %s build steps, %s at a time on %s cores\n' "${targets[*]}" "$steps" "$jobs" "$(nproc)"
awk -v u="$user" -v s="$sys" -v w="$wall" \
  'BEGIN { printf "cpu: %.0f s (user %.0f s + system %.0f s)\nwall: %.0f s\n", u + s, u, s, w }'
if [ "$top" -gt 0 ]; then
  echo "longest steps (wall seconds):"
  awk 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/.ninja_log" | sort -rn | head -n "$top"
fi
if [ "$by_target" = 1 ]; then
  echo "steps by target (wall seconds, steps):"
  # A step with several outputs (a test program and its list of tests) has one line per output.
  awk -F '\t' 'NR > 1 && !seen[$1 " " $2 " " $5]++ {
      out = $4; sub(/\[1\]_tests\.cmake$/, "", out); key = out
      if (match(out, /CMakeFiles\/[^\/]+\.dir\//)) {
        key = substr(out, RSTART + 11, RLENGTH - 16)
        if (key ~ /^test_/) key = "test programs (compiling)"
        else if (key ~ /_bench$/) key = "benchmarks (compiling)"
        else if (key ~ /_corpus$/) key = "corpus runners (compiling)"
        if (out ~ /\.gch$/) key = key " (precompiled header)"
      } else if (out ~ /\.a$/) key = "static libraries (archiving)"
      else if (out ~ /(^|\/)test_[^\/.]*$/) key = "test programs (linking)"
      else if (out ~ /_bench$/) key = "benchmarks (linking)"
      else if (out !~ /\.[a-z]+$/) key = "other programs (linking)"
      else key = "other steps"
      t[key] += ($2 - $1) / 1000; n[key]++
    }
    END { for (k in t) printf "%8.1f %4d  %s\n", t[k], n[k], k }' "$build/.ninja_log" | sort -rn
fi
