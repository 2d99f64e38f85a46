#!/usr/bin/env bash
# Installs the Debian packages that building and testing cellshot need, when
# they are missing. Sourced by the other scripts; runs apt-get through sudo
# when not root.
set -euo pipefail

CELLSHOT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libstb-dev        # stb_truetype, stb_image_write (and stb_image for the tests)
  libdeflate-dev    # the PNG data's compression
  libbenchmark-dev  # bench/
  libgtest-dev      # tests
  tmux              # the live-pane tests
  python3           # the Python module and its tests
  clang libclang-rt-14-dev  # fuzz/run.sh: libFuzzer, ASan, UBSan
  valgrind          # scripts/valgrind.sh
  libvterm-dev      # tests: the differential test's second opinion
)
# tests: the differential test runs xterm.js on Node; Debian's nodejs and
# npm unless the machine has a Node of its own.
command -v node >/dev/null && command -v npm >/dev/null || CELLSHOT_PACKAGES+=(nodejs npm)

cellshot_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Installs the test-only npm packages of tests/xterm (xterm.js headless, at
# the versions its package-lock.json pins) from the npm registry.
cellshot_install_npm_packages() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/xterm"
  if [ -f "$dir/node_modules/.package-lock.json" ] && cmp -s "$dir/package-lock.json" "$dir/node_modules/.cellshot-lock"; then
    return 0
  fi
  echo "Installing the npm packages of tests/xterm" >&2
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >&2 && cp package-lock.json node_modules/.cellshot-lock)
}
