#!/usr/bin/env bash
# Installs what building and testing Ombrix needs on Debian 12, and nothing that is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libre2-dev libabsl-dev
  libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  nlohmann-json3-dev libicu-dev libssl-dev
  # peers of the benchmarks: rg, and inotifywait
  ripgrep inotify-tools
  # the window icon, the desktop entry's check, and `make package` (which reads the programs'
  # libraries with dpkg-shlibdeps to name the package's dependencies)
  qt6-svg-dev desktop-file-utils dpkg-dev file
  # the tests of window-system events: a virtual X server, and input and window queries there
  xvfb xdotool x11-utils
  # the tests that run the command a refused archive suggests, beside archives made for them
  gzip zstd xz-utils bzip2 unzip python3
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
  echo "install-deps: installing ${#missing[@]} Debian packages with apt-get: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  # When another install is running, apt-get waits for dpkg's lock (up to 10 minutes); its update
  # does not wait for the lock on the package lists, so it is tried again while that is held.
  apt=("${sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  for ((try = 1; ; try++)); do
    if out=$("${apt[@]}" update -qq 2>&1); then break; fi
    if ((try == 120)) || ! grep -q "Could not get lock" <<<"$out"; then echo "$out" >&2; exit 1; fi
    echo "install-deps: another apt-get is updating the package lists; waiting"
    sleep 5
  done
  "${apt[@]}" install -y -qq "${missing[@]}"
else
  echo "install-deps: the ${#packages[@]} Debian packages Ombrix builds and tests with are installed"
fi

# npm packages of the tests, pinned by their lock files.
here=$(cd "$(dirname "$0")/.." && pwd)
for lock in "$here"/tests/*/e2e/package-lock.json; do
  [ -e "$lock" ] || continue
  dir=$(dirname "$lock")
  if [ ! -d "$dir/node_modules" ] || [ "$lock" -nt "$dir/node_modules" ]; then
    echo "install-deps: installing the npm packages of ${dir#"$here"/} (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
