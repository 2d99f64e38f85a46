#!/usr/bin/env bash
# Installs cellshot into a temporary prefix, then builds a small C program
# against the installed files, through pkg-config and through CMake's
# find_package(cellshot CONFIG), and runs it; also runs the installed tool.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# The library and the tool alone: no GoogleTest, Google Benchmark or Python.
cmake -S . -B "$work/build" -G Ninja >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
check_png() {  # file width height
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$1 is not a PNG"
  local size
  size=$(od -An -tu1 -j16 -N8 "$1" | awk '{printf "%d %d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$size" = "$2 $3" ] || fail "$1 is $size, expected $2 $3"
}

pc=$(find "$prefix" -name cellshot.pc -print -quit)
[ -n "$pc" ] || fail "no cellshot.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for f in include/cellshot.h include/cellshot_term.h bin/cellshot share/man/man1/cellshot.1; do
  [ -s "$prefix/$f" ] || fail "missing $f"
done
for f in libcellshot.so libcellshot.so.0 libcellshot.a cmake/cellshot/cellshotConfig.cmake \
         cmake/cellshot/cellshotConfigVersion.cmake cmake/cellshot/cellshotTargets.cmake; do
  [ -e "$libdir/$f" ] || fail "missing $libdir/$f"
done
[ "$(readlink "$libdir/libcellshot.so")" = libcellshot.so.0 ] || fail "libcellshot.so is no link to the soname"

echo "== pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc")
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
[ "$(pkg-config --modversion cellshot)" = "$version" ] ||
  fail "pkg-config reports version $(pkg-config --modversion cellshot)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror tests/install/consumer.c $(pkg-config --cflags --libs cellshot) \
  -Wl,-rpath,"$(pkg-config --variable=libdir cellshot)" -o "$work/consumer-pc"
"$work/consumer-pc" "$work/pc.png"
check_png "$work/pc.png" 672 508
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror tests/install/consumer.c $(pkg-config --cflags cellshot) \
  "$libdir/libcellshot.a" $(pkg-config --static --libs cellshot | sed 's/-lcellshot\b//') \
  -o "$work/consumer-pc-static"
ldd "$work/consumer-pc-static" | grep -q libcellshot && fail "static consumer loads libcellshot.so"
"$work/consumer-pc-static"

echo "== CMake package"
cmake -S tests/install -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" "$work/cmake.png"
check_png "$work/cmake.png" 672 508
"$work/consumer/consumer_static"
if cmake -S tests/install -B "$work/consumer-v1" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DCELLSHOT_WANTED_VERSION=1.0 >/dev/null 2>&1; then
  fail "find_package(cellshot 1.0) accepted version 0.x"
fi

echo "== installed tool"
[ "$("$prefix/bin/cellshot" --version)" = "cellshot $version" ] || fail "the tool reports another version"
grep -q "^\.TH CELLSHOT 1 .*\"cellshot $version\"" "$prefix/share/man/man1/cellshot.1" ||
  fail "the man page names another version"
printf '\033[1;32mOK\033[0m done\n' | env -u LD_LIBRARY_PATH "$prefix/bin/cellshot" > "$work/tool.png"
check_png "$work/tool.png" 672 71  # the one row the text fills
echo "install test: all passed"
