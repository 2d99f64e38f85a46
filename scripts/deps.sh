#!/usr/bin/env bash
# Installs the Debian packages that building and testing cellshot need, when
# they are missing. Sourced by the other scripts; runs apt-get through sudo
# when not root.
set -euo pipefail

CELLSHOT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libstb-dev        # stb_truetype; for the tests and bench/, stb_image and stb_image_write
  libisal-dev       # the PNG data's compression and checksums
  libdeflate-dev    # the PNG data of pictures of a few cells
  libbenchmark-dev  # bench/
  libgtest-dev      # tests
  tmux              # the live-pane tests
  python3           # the Python module and its tests
  clang libclang-rt-14-dev  # fuzz/run.sh: libFuzzer, ASan, UBSan
  valgrind          # scripts/valgrind.sh
)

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
