#!/usr/bin/env bash
# The Debian packages each part of cellshot needs, and a function that
# installs those missing. Sourced by the other scripts, each of which asks for
# the groups it uses; runs apt-get through sudo when not root.
set -euo pipefail

# What building the library and the tool needs.
CELLSHOT_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libstb-dev        # stb_truetype; for the tests and bench/, stb_image and stb_image_write
  libisal-dev       # the PNG data's compression and checksums
  libdeflate-dev    # the PNG data of pictures of a few cells
  libutf8proc-dev   # character widths and grapheme clusters of the terminal emulation
  libfreetype-dev   # the terminal emulation's fonts
  libfontconfig-dev # the installed fonts, for fallback
  libharfbuzz-dev   # the shaping of clusters; harfbuzz-subset: the glyphs an SVG embeds of each font
  libjansson-dev    # the JSON lines of recordings (asciicast)
  libwebp-dev       # WebP pictures and animations
)
# What the test suite needs besides.
CELLSHOT_TEST_PACKAGES=(
  libgtest-dev      # tests
  libbenchmark-dev  # bench/, which the suite runs once as a smoke test
  tmux              # the live-pane tests
  dialog            # --keys moving a real menu
  git vim htop      # real programs scripted, against tmux's capture of the same steps
  procps bsdutils   # ps (no process left behind after a stop), script (a terminal for asciinema cat)
  python3           # the Python module and its tests
  fonts-noto-cjk    # fallback tests: a CJK face
  fonts-noto-color-emoji  # fallback tests: a colour emoji face
  fonts-firacode    # ligature tests: a font whose calt draws -> and != as one glyph
  libvterm-dev      # the differential test's second opinion
  librsvg2-bin      # rsvg-convert draws the SVG output to compare with the PNG
  chromium          # draws the SVG output inside an <img>, as web pages show it, to compare with the PNG
  libxml2-utils     # xmllint: hostile text still gives a well-formed SVG
  python3-pil       # an independent decoder of the animated PNG, WebP and GIF output
  asciinema         # records a real session for the recordings' round trip (the library's and the tool's tests)
  webp              # webpinfo checks the animated WebP's structure
  groff-base        # the docs test reads the man page as groff sets it
)
# The differential test runs xterm.js on Node: Debian's nodejs and npm unless
# the machine has a Node of its own.
command -v node >/dev/null && command -v npm >/dev/null || CELLSHOT_TEST_PACKAGES+=(nodejs npm)
CELLSHOT_BENCH_PACKAGES=(libbenchmark-dev git time python3)   # bench/compare.sh: the benchmark, a revision's worktree; bench/recording.sh: GNU time
CELLSHOT_FUZZ_PACKAGES=(clang libclang-rt-14-dev)  # fuzz/run.sh: libFuzzer, ASan, UBSan
CELLSHOT_VALGRIND_PACKAGES=(valgrind)              # scripts/valgrind.sh
# tests/install/run.sh: the Debian packages (built, checked, installed) and
# the Python wheel (built with Debian's setuptools and wheel, into a venv),
# which draws CJK and emoji with the installed fonts.
CELLSHOT_INSTALL_CHECK_PACKAGES=(
  dpkg-dev debhelper lintian
  python3 python3-pip python3-setuptools python3-wheel python3-venv
  fonts-noto-cjk fonts-noto-color-emoji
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
  # Another apt or dpkg (an unattended upgrade, a second script) may hold
  # the lock: wait for it up to two minutes rather than fail at once.
  local wait=(-o DPkg::Lock::Timeout=120)
  "${sudo[@]}" apt-get "${wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2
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
