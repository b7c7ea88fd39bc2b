#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for SECONDS (default 600), at
# most nproc (or $FUZZ_JOBS) at a time, then prints a table: target, executions per second,
# coverage (edges), findings (crash, leak, undefined behaviour, timeout or out-of-memory inputs).
#   scripts/fuzz.sh [SECONDS]
# Each target runs over build-fuzz/corpus/<target>/ (its new inputs) and the committed seeds
# fuzz/corpus/<target>/, with fuzz/<target>.dict when there is one; a finding's input is written
# to build-fuzz/findings/<target>/ and its log is build-fuzz/logs/<target>.log. An input that
# found a fault joins fuzz/corpus/<target>/ with its mend (CI runs every corpus in seconds:
# the fuzz_<target> tests of the normal build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
jobs=${FUZZ_JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y clang
fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  targets+=("$name")
done

# Inputs up to the largest a reader takes: the agent server's 4 MiB body, a 64 MiB slider set.
# The time per input is what a linear read of that much takes with the sanitizers, with room:
# a quadratic path on a large input runs far past it and shows as a timeout.
max_len_of() {
  case "$1" in
    slider_set) echo $((64 * 1024 * 1024 + 1024)) ;;
    mcp) echo $((4 * 1024 * 1024 + 1024)) ;;
    *) echo $((1024 * 1024)) ;;
  esac
}
# A 64 MiB slider set of one long array holds tens of millions of values: about 4 GB with the
# sanitizers' bookkeeping.
rss_limit_of() {
  case "$1" in
    slider_set) echo 8192 ;;
    *) echo 4096 ;;
  esac
}
timeout_of() {
  case "$1" in
    slider_set) echo 60 ;;
    *) echo 20 ;;
  esac
}

run_one() {
  local name=$1
  local corpus="$build/corpus/$name" findings="$build/findings/$name/" log="$build/logs/$name.log"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local options=(-max_total_time="$seconds" -timeout="$(timeout_of "$name")" -rss_limit_mb="$(rss_limit_of "$name")"
                 -max_len="$(max_len_of "$name")" -artifact_prefix="$findings" -print_final_stats=1)
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  "$build/fuzz/${name}_fuzz" "${options[@]}" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || true
}
export -f run_one max_len_of timeout_of rss_limit_of
export build seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

printf '%-12s %10s %9s %9s\n' target exec/s coverage findings
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  execs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-12s %10s %9s %9s\n' "$name" "${execs:--}" "${cov:--}" "$found"
done
