#!/usr/bin/env bash
# Installs what building and testing Ombrix needs on Debian 12, and nothing that is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libre2-dev libabsl-dev
  libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  nlohmann-json3-dev libicu-dev
  ripgrep
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The server's end-to-end test drives it with the MCP client library on Node.js.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

# npm packages of the tests, pinned by their lock files.
here=$(cd "$(dirname "$0")/.." && pwd)
for lock in "$here"/tests/*/e2e/package-lock.json; do
  [ -e "$lock" ] || continue
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
