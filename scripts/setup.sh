#!/usr/bin/env bash
# Installs everything Corvane needs to build, run and test on Debian 12, as root.
# Idempotent and quiet: apt-get update runs only when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  libtomlplusplus-dev nlohmann-json3-dev libicu-dev libfmt-dev libspdlog-dev
  libtbb-dev libglm-dev libsdl2-dev libepoxy-dev libimgui-dev fonts-dejavu-core
  libstb-dev libpng-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev libnanoflann-dev libtinygltf-dev lld
  xvfb xauth openbox mesa-utils libgl1-mesa-dri python3 python3-yaml unzip openssl zenity libx11-6 libxtst6
  xdotool wmctrl stress-ng xclip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages used at build and test time live in .deps/ inside the clone (never committed).
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"
if [ ! -f "$deps/fonts/.done" ]; then
  rm -rf "$deps/fonts" && mkdir -p "$deps/fonts"
  (cd "$deps/fonts" && npm pack --silent @expo-google-fonts/rajdhani @expo-google-fonts/share-tech-mono >/dev/null 2>&1 \
    && for t in *.tgz; do tar -xzf "$t" && mv package "${t%.tgz}" && rm "$t"; done \
    && touch .done)
fi
# Test peers (glTF validator, MCP SDK, JSON Schema checker); reinstalled when the list changes.
if ! cmp -s "$root/scripts/npm-tools.json" "$deps/node/.done" 2>/dev/null; then
  mkdir -p "$deps/node"
  cp "$root/scripts/npm-tools.json" "$deps/node/package.json"
  # the registry now and then drops a request: three tries before giving up
  for try in 1 2 3; do
    if (cd "$deps/node" && npm install --silent --no-audit --no-fund >/dev/null 2>&1); then
      cp "$root/scripts/npm-tools.json" "$deps/node/.done"
      break
    fi
    [ "$try" = 3 ] && echo "setup: npm install of the test tools failed" >&2
    sleep 5
  done
fi
