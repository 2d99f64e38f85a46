#!/usr/bin/env bash
# Compares this tree's library with another revision's, in one run of the
# benchmark on one machine:
#
#   bench/compare.sh [REV] [BENCHMARK OPTIONS...]
#
# REV (default b828376, the last state before the core was rebuilt around a
# render context) is checked out into a temporary git worktree under
# build-compare/, removed again at the end, and only its `cellshot` target is
# built; this tree's benchmark is built in build-compare/tree with the same
# compiler and flags, and run with --baseline=REV's libcellshot.so. The
# options after REV go to the benchmark, for example --fresh-pages or
# --benchmark_filter='dense|gcc_log'. The summary at the end gives each
# whole render of this tree as a ratio to REV's cellshot_render_mem; the
# milliseconds move with the machine and its load, the ratios much less.
# CELLSHOT_COMPARE_REPETITIONS sets Google Benchmark's repetitions (10).
#
# Every figure depends on the compiler and its flags, so both are fixed here
# and printed: the optimisation of the project's default build
# (RelWithDebInfo) without its debug information, plus what each tree's own
# CMakeLists.txt adds (the library's warnings and -fno-exceptions -fno-rtti,
# png.cpp at -O3), shown as the compile lines of two sources of each build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}" "${CELLSHOT_BENCH_PACKAGES[@]}"

rev=b828376
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  rev=$1
  shift
fi
reps=${CELLSHOT_COMPARE_REPETITIONS:-10}

CC_BIN=$(command -v gcc)
CXX_BIN=$(command -v g++)
OPT_FLAGS="-O2 -DNDEBUG"
cmake_flags=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER="$CC_BIN" -DCMAKE_CXX_COMPILER="$CXX_BIN"
  -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_ASM_FLAGS=
  -DCMAKE_C_FLAGS_RELEASE="$OPT_FLAGS" -DCMAKE_CXX_FLAGS_RELEASE="$OPT_FLAGS"
  -DCMAKE_ASM_FLAGS_RELEASE="$OPT_FLAGS"
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
)

commit=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || {
  echo "compare.sh: $rev is not a revision of this repository" >&2
  exit 2
}

work=$root/build-compare
mkdir -p "$work"
tmp=$(mktemp -d "$work/rev.XXXXXX")
cleanup() {
  git -C "$root" worktree remove --force "$tmp/tree" 2>/dev/null || true
  rm -rf "$tmp"
  git -C "$root" worktree prune
}
trap cleanup EXIT

git -C "$root" worktree add --quiet --detach "$tmp/tree" "$commit"

# Runs a build step quietly; its output is shown only when it fails.
quietly() {
  local log=$tmp/step.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "compare.sh: failed: $*" >&2; exit 1; }
}

# The compile line of one source in a build, without its paths.
compile_line() {
  local build=$1 file=$2
  grep -o "\"command\": \"[^\"]*src/\(.*/\)\?$file\"" "$build/compile_commands.json" | head -n 1 |
    sed -e 's/^"command": "//' -e 's/"$//' -e 's/ -[Io] *[^ ]*//g' -e 's/ -c [^ ]*$//' \
      -e 's/ -DCELLSHOT_[A-Z_]*=[^ ]*//g' -e "s| $build| BUILD|g"
}

echo "== building $rev's library" >&2
# Older revisions build their tests and benchmark by default: neither is wanted.
quietly cmake -S "$tmp/tree" -B "$tmp/build" --no-warn-unused-cli "${cmake_flags[@]}" \
  -DCELLSHOT_BUILD_TESTS=OFF -DCELLSHOT_BUILD_BENCH=OFF
# The library by its file: the tool's file is named `cellshot` too, and
# Ninja takes that name for the tool.
quietly cmake --build "$tmp/build" --target libcellshot.so -j 6

echo "== building this tree's benchmark" >&2
build=$work/tree
quietly cmake -S "$root" -B "$build" --no-warn-unused-cli "${cmake_flags[@]}" \
  -DCELLSHOT_BUILD_TESTS=OFF -DCELLSHOT_BUILD_BENCH=ON
quietly cmake --build "$build" --target cellshot_bench -j 6

baseline_lib=$tmp/build/libcellshot.so
describe_tree() {
  local dir=$1
  local dirty=""
  git -C "$dir" diff --quiet HEAD 2>/dev/null || dirty=" (with uncommitted changes)"
  echo "$(git -C "$dir" log -1 --format='%h %s' HEAD)$dirty"
}

echo "baseline:   $(git -C "$root" log -1 --format='%h %s' "$commit")"
echo "this tree:  $(describe_tree "$root")"
echo "compiler:   $("$CXX_BIN" --version | head -n 1)"
echo "flags:      -DCMAKE_BUILD_TYPE=Release, CFLAGS/CXXFLAGS '$OPT_FLAGS'; compile lines:"
for file in render.cpp png.cpp; do
  echo "  baseline  $file: $(compile_line "$tmp/build" "$file")"
  echo "  this tree $file: $(compile_line "$build" "$file")"
done
echo "machine:    $(nproc) cores, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "command:    bench/compare.sh $rev${*:+ $(printf '%q ' "$@")}"
echo

"$build/bench/cellshot_bench" --baseline="$baseline_lib" \
  --benchmark_repetitions="$reps" --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true "$@"
