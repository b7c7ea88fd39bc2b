#!/usr/bin/env bash
# What the test suite costs.
#   scripts/test-cost.sh [--build DIR] [--top N]
#       the sum of the test times of the last suite run in DIR (default build/) and its N
#       (default 10) longest tests, from the run's JUnit file (DIR/test-results.xml, written by
#       scripts/test.sh) or else CTest's cost data (DIR/Testing/Temporary/CTestCostData.txt)
#   scripts/test-cost.sh --busy [--build DIR] [--jobs N] [--top N]
#       runs the built suite in DIR (ctest -j N, default: the number of cores) while stress-ng
#       keeps every core busy, then prints its cost as above
#   scripts/test-cost.sh --two-cores [--top N]
#       clones this tree's HEAD into a fresh folder, runs scripts/test.sh there on two cores
#       (taskset -c 0,1: setup, build and suite), prints its wall time and the suite's cost;
#       the clone is kept and its path printed (its log is test.log inside)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
top=10
two_cores=0
busy=0
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --top) top="$2"; shift 2 ;;
    --two-cores) two_cores=1; shift ;;
    --busy) busy=1; shift ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "test-cost.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

report() {  # report BUILD_DIR
  python3 - "$1" "$top" <<'EOF'
import os
import sys
import xml.etree.ElementTree as ElementTree

build, top = sys.argv[1], int(sys.argv[2])
junit = os.path.join(build, "test-results.xml")
cost = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
times = {}
if os.path.isfile(junit):
    source = junit
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        times[case.get("name")] = float(case.get("time") or 0.0)
elif os.path.isfile(cost):
    source = cost + " (average over the runs CTest remembers)"
    with open(cost, encoding="utf-8") as f:
        for line in f:
            if line.startswith("---"):
                break
            parts = line.split()
            if len(parts) == 3:
                times[parts[0]] = float(parts[2])
else:
    sys.exit(f"test-cost.sh: no suite run in {build}: neither {junit} nor {cost}")
total = sum(times.values())
print(f"{len(times)} tests from {source}")
print(f"sum of test times: {total:.0f} s ({total / 60:.1f} min)")
print(f"the {min(top, len(times))} longest:")
for name, seconds in sorted(times.items(), key=lambda item: -item[1])[:top]:
    print(f"  {seconds:8.1f} s  {name}")
EOF
}

if [ "$busy" = 1 ]; then
  command -v stress-ng >/dev/null || { echo "test-cost.sh: stress-ng is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  stress-ng --cpu "$(nproc)" --timeout 0 --quiet &
  stress=$!
  trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT
  start=$(date +%s)
  status=0
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 1800 --output-junit test-results.xml) \
    >"$build/test-busy.log" 2>&1 || status=$?
  echo "suite with every core busy (stress-ng --cpu $(nproc)): $(( $(date +%s) - start )) s, exit status $status" \
       "(log: $build/test-busy.log)"
  tail -n 3 "$build/test-busy.log"
  report "$build"
  exit "$status"
fi

if [ "$two_cores" = 0 ]; then
  report "$build"
  exit 0
fi

command -v taskset >/dev/null || { echo "test-cost.sh: taskset (util-linux) is missing" >&2; exit 1; }
clone=$(mktemp -d "${TMPDIR:-/tmp}/corvane-two-cores-XXXXXX")
commit=$(git -C "$root" rev-parse HEAD)
git clone --quiet --no-local "$root" "$clone"
git -C "$clone" checkout --quiet "$commit"
echo "fresh clone of $commit in $clone; scripts/test.sh under taskset -c 0,1 (log: $clone/test.log)"
start=$(date +%s)
status=0
taskset -c 0,1 bash "$clone/scripts/test.sh" >"$clone/test.log" 2>&1 || status=$?
end=$(date +%s)
wall=$((end - start))
printf 'wall time of scripts/test.sh on two cores: %d s (%d min %02d s), exit status %d\n' \
  "$wall" $((wall / 60)) $((wall % 60)) "$status"
report "$clone/build" || true
exit "$status"
