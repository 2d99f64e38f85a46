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

# The tool on 300 MB of input under a 400 MB address-space limit: it feeds
# the terminal as it reads, so each run ends in a picture or in one line of
# error with status 1, never in an abort. A file is read twice to fit the
# width, a pipe measured on its first 16 MiB; the classic emulation keeps
# its text and runs out of memory cleanly.
cmake --build "$build" --target cellshot_tool
tool="$build/cellshot"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
big="$scratch/big.txt"
(yes $'\e[1;32mgreen\e[0m text on a line that is long enough to be typical of a build log, \e[33mwarning\e[0m' ||
  true) | head -c 300M >"$big"
limit_kb=409600
failed=0
check_tool_run() {  # name, status, stderr file
  local lines
  lines=$(grep -cv '^cellshot: warning: ' "$3" || true)
  if [ "$2" -eq 0 ] || { [ "$2" -eq 1 ] && [ "$lines" -eq 1 ]; }; then
    echo "tool, $1: status $2, $(head -c 200 "$3" | tr '\n' ' ')" >&2
  else
    echo "tool, $1: FAILED with status $2 and $lines lines of error:" >&2
    cat "$3" >&2
    failed=1
  fi
}
for run in "file" "pipe" "file --screen" "pipe --screen" "file --classic" "file --cols 120"; do
  set -- $run
  kind=$1
  shift
  status=0
  if [ "$kind" = file ]; then
    (ulimit -v "$limit_kb"; exec "$tool" "$@" -o "$scratch/out.png" "$big") 2>"$scratch/err" || status=$?
  else
    (ulimit -v "$limit_kb"; cat "$big" | "$tool" "$@" >"$scratch/out.png") 2>"$scratch/err" || status=$?
  fi
  check_tool_run "$run" "$status" "$scratch/err"
done
exit "$failed"
