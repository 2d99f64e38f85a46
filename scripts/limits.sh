#!/usr/bin/env bash
# Runs the library on its largest and most hostile inputs (16 MB of random
# bytes, megabytes of escape sequences and of title, 500 x 500 cells, the
# largest canvas that still encodes) and checks that each gives its result
# within a time and memory budget proportional to its work.
#   scripts/limits.sh [build-dir]     default build/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}" "${CELLSHOT_TEST_PACKAGES[@]}"

build="${1:-build}"
cmake -S . -B "$build" -G Ninja -DCELLSHOT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target cellshot_stress
"$build/tests/cellshot_stress" limits
