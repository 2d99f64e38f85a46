#!/usr/bin/env bash
# Builds cellshot and runs the whole test suite.
#   scripts/test.sh              a normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-sanitize/
#   scripts/test.sh --thread     ThreadSanitizer in build-tsan/, the tests that run threads
#   scripts/test.sh --werror     every target built with -Werror in build-werror/, the suite not run
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}" "${CELLSHOT_TEST_PACKAGES[@]}"
cellshot_install_npm_packages

build=build
flags=(-DCELLSHOT_BUILD_TESTS=ON -DCELLSHOT_BUILD_BENCH=ON)
select=()
case "${1:-}" in
  --sanitize)
    build=build-sanitize
    flags+=(-DCELLSHOT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  --thread)
    build=build-tsan
    flags+=(-DCELLSHOT_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    select=(-R 'Threads') ;;
  --werror)
    build=build-werror
    flags+=(-DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror) ;;
esac
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
[ "${1:-}" != --werror ] || exit 0  # a warning fails the build; the tests are the other modes'
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${select[@]}"
