#!/usr/bin/env bash
# Installs everything vantrel needs to build and test on Debian 12. Safe to run again:
# apt is only touched when a package is missing, npm only when the validator is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenscenegraph-dev openscenegraph libosmesa6-dev libglew-dev
  libgflags-dev libgoogle-glog-dev libzmq3-dev cppzmq-dev libsqlite3-dev nlohmann-json3-dev
  libtinyobjloader-dev libstb-dev libmeshoptimizer-dev libcgal-dev libboost-dev libproj-dev proj-bin
  libassimp-dev
  libeigen3-dev libcgal-demo
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Test tool: the glTF validator, installed locally under tools/. Node.js and npm come with the
# machine (Debian's npm package conflicts with the nodejs that is there); install Debian's only when absent.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm
fi
if [ ! -f "$here/tools/node_modules/gltf-validator/package.json" ]; then
  (cd "$here/tools" && npm install --no-audit --no-fund --silent)
fi
