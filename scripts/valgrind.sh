#!/usr/bin/env bash
# Runs a handful of end-to-end renders (text to memory and to a file, the
# largest font, failing outputs, tmux panes from a fake tmux, the samples in
# examples/) under valgrind's memcheck. Fails on any memory error or any
# block definitely lost.
#   scripts/valgrind.sh [build-dir]   default build/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}" "${CELLSHOT_TEST_PACKAGES[@]}" "${CELLSHOT_VALGRIND_PACKAGES[@]}"

build="${1:-build}"
cmake -S . -B "$build" -G Ninja -DCELLSHOT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target cellshot_stress
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes \
  --quiet "$build/tests/cellshot_stress" renders examples/*.ans
echo "valgrind: no errors, nothing definitely lost" >&2
