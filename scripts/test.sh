#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#   scripts/test.sh            the normal build in build/
#   scripts/test.sh --sanitize the AddressSanitizer + UBSan build in build-sanitize/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

build=build
# A test build carries no debug information: it compiles in about two thirds of the time.
extra=(-DCORVANE_DEBUG_INFO=OFF)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  # CTest then runs every test with the LeakSanitizer suppressions of scripts/lsan.supp; the
  # sanitizers' reports name source lines, so this build keeps its debug information.
  extra=(-DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF)
fi
# CI's build fails on any warning; elsewhere a newer compiler's warnings stay warnings.
if [ "${CI:-}" = true ]; then
  extra+=(-DCORVANE_WARNINGS_AS_ERRORS=ON)
fi
# The compiler cache lives inside the clone.
export CCACHE_DIR="$root/.ccache" CCACHE_MAXSIZE=5G CCACHE_COMPRESS=1
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
# CI builds the benchmarks too, so that they keep compiling without a warning; no test runs them.
if [ "${CI:-}" = true ] && [ "$build" = build ]; then
  cmake --build "$build" -j "$jobs" --target benchmarks
fi
cd "$build"
# test-results.xml holds each test's time: scripts/test-cost.sh reads it. The timeout is a safety
# net for a hung test, not a speed check: on two busy cores the longest tests take many minutes.
ctest --output-on-failure -j "$jobs" --timeout 1800 --output-junit test-results.xml
