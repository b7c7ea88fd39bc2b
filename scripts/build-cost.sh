#!/usr/bin/env bash
# Prints what a clean build costs: the CPU time (user + system) of compiling and linking the
# whole tree from an empty build folder with the compiler cache off, and the wall time.
#   scripts/build-cost.sh [--top N] [--keep DIR] [--jobs N] [extra cmake -D options...]
# --top N lists the N longest build steps (wall time of each, from ninja's log).
# --keep DIR builds in DIR and leaves it; otherwise a temporary folder is removed afterwards.
# --jobs N runs N build steps at a time (default: one per core), for a machine shared with others.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
top=0
keep=""
jobs=$(nproc)
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --top) top=$2; shift 2 ;;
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
steps=$(ninja -C "$build" -t commands | wc -l)
TIMEFORMAT='%U %S %R'
if ! { time cmake --build "$build" -j "$jobs" >"$build/.build.log" 2>&1; } 2>"$build/.cost"; then
  tail -n 30 "$build/.build.log"
  echo "build-cost: the build failed" >&2
  exit 1
fi
read -r user sys wall <"$build/.cost"
printf 'clean build: %s build steps, %s at a time on %s cores\n' "$steps" "$jobs" "$(nproc)"
awk -v u="$user" -v s="$sys" -v w="$wall" \
  'BEGIN { printf "cpu: %.0f s (user %.0f s + system %.0f s)\nwall: %.0f s\n", u + s, u, s, w }'
if [ "$top" -gt 0 ]; then
  echo "longest steps (wall seconds):"
  awk 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/.ninja_log" | sort -rn | head -n "$top"
fi
