#!/usr/bin/env bash
# Builds cellshot and renders examples/demo.ans to demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target cellshot_tool
build/cellshot --title "demo" -o demo.png examples/demo.ans
echo "wrote demo.png"
