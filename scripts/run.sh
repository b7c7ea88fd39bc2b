#!/usr/bin/env bash
# Sets up the machine, builds everything and starts Corvane (arguments are passed on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export CCACHE_DIR="$root/.ccache" CCACHE_MAXSIZE=5G CCACHE_COMPRESS=1
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/corvane ]; then
  exec build/corvane "$@"
fi
echo "Built:"
find build -maxdepth 3 -type f -executable -newer CMakeLists.txt \
  ! -path '*/CMakeFiles/*' ! -name '*.so*' -printf '  %p\n' | sort
echo "The corvane program itself is not part of this build yet."
