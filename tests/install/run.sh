#!/usr/bin/env bash
# The installed files, three ways:
#   - cmake --install into a temporary prefix: a small C program built
#     against it through pkg-config and through CMake's
#     find_package(cellshot CONFIG), and the installed tool;
#   - the Debian packages, built by dpkg-buildpackage in a copy of the tree,
#     checked by lintian, installed, and used from the installed files alone
#     (the C program through pkg-config, the tool, import cellshot), then
#     removed again;
#   - the Python wheel, built by pip from a copy of the tree with Debian's
#     setuptools and wheel, installed into a fresh venv without an index,
#     drawing CJK and emoji with no system copy of the library.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}" "${CELLSHOT_INSTALL_CHECK_PACKAGES[@]}"
jobs=${CELLSHOT_JOBS:-$(nproc)}

work=$(mktemp -d)
installed_debs=()
cleanup() {
  if [ ${#installed_debs[@]} -gt 0 ]; then
    "${sudo[@]}" dpkg --purge "${installed_debs[@]}" >/dev/null || echo "install test: could not remove ${installed_debs[*]}" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
prefix=$work/prefix

# A copy of the tree as git sees it (tracked files and new ones not
# ignored), for the builds that write beside the sources.
copy_tree() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$1"
  else  # an unpacked tarball: all but the build trees
    tar --exclude='./build*' --exclude=./python/build --exclude=./tests/xterm/node_modules -cf - . | tar -xf - -C "$1"
  fi
}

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
static_loads=$(ldd "$work/consumer-pc-static")
grep -q libcellshot <<<"$static_loads" && fail "static consumer loads libcellshot.so"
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

echo "== Debian packages"
debs=$work/debs
copy_tree "$debs/cellshot"
(cd "$debs/cellshot" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc >"$debs/build.log" 2>&1) ||
  { tail -40 "$debs/build.log"; fail "dpkg-buildpackage failed"; }
lintian --fail-on error "$debs"/cellshot_*.changes || fail "lintian reports errors"
packages=(libcellshot0 libcellshot-dev cellshot python3-cellshot)
for p in "${packages[@]}"; do
  ls "$debs/${p}"_*.deb >/dev/null || fail "no $p package built"
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || installed_debs+=("$p")
done
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=120 install -y -qq --no-install-recommends \
  $(for p in "${packages[@]}"; do ls "$debs/${p}"_*.deb; done) >/dev/null
# From here on, nothing of the tree: the packages' files alone.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$work" PYTHONDONTWRITEBYTECODE=1)
(cd "$work" && "${clean_env[@]}" cc -std=c99 -Wall -Wextra -Werror "$OLDPWD/tests/install/consumer.c" \
   $("${clean_env[@]}" pkg-config --cflags --libs cellshot) -o "$work/consumer-deb")
# (ldd's output kept first: grep -q leaving early would fail the pipe.)
loads=$(ldd "$work/consumer-deb")
grep -Eq "libcellshot.so.0 => (/usr)?/lib/" <<<"$loads" || fail "the consumer does not load the packaged library"
(cd "$work" && "${clean_env[@]}" ./consumer-deb "$work/deb.png")
check_png "$work/deb.png" 672 508
[ "$("${clean_env[@]}" cellshot --version)" = "cellshot $version" ] || fail "the packaged tool reports another version"
[ -s /usr/share/man/man1/cellshot.1.gz ] || fail "no packaged man page"
printf '\033[1;32mOK\033[0m done\n' | (cd "$work" && "${clean_env[@]}" cellshot -o deb-tool.png)
check_png "$work/deb-tool.png" 672 71
(cd "$work" && "${clean_env[@]}" python3 -c '
import cellshot, sys
assert cellshot.__file__.startswith("/usr/lib/python3/dist-packages/"), cellshot.__file__
assert cellshot.render("OK\n", format="txt") == b"OK\n"
sys.stdout.buffer.write(cellshot.render("\x1b[1;32mOK\x1b[0m done\n"))' > "$work/deb-py.png")
check_png "$work/deb-py.png" 672 71
cmp -s "$work/deb-tool.png" "$work/deb-py.png" || fail "the packaged module and tool draw different pictures"
"${sudo[@]}" dpkg --purge "${installed_debs[@]}" >/dev/null
installed_debs=()

echo "== Python wheel"
wheel=$work/wheel
copy_tree "$wheel/cellshot"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs /usr/bin/python3 -m pip wheel -q --no-build-isolation --no-deps \
  -w "$wheel/dist" "$wheel/cellshot/python" >"$wheel/build.log" 2>&1 || { tail -40 "$wheel/build.log"; fail "pip wheel failed"; }
whl=$(ls "$wheel"/dist/cellshot-*.whl)
/usr/bin/python3 -m zipfile -l "$whl" | grep -q "cellshot/libcellshot.so.0" || fail "the wheel carries no library"
/usr/bin/python3 -m venv "$wheel/venv"
"$wheel/venv/bin/pip" install -q --no-index "$whl"
[ -z "$(ldconfig -p | grep libcellshot)" ] || fail "a system copy of libcellshot is installed"
(cd "$work" && "${clean_env[@]}" "$wheel/venv/bin/python" - <<'PY') || fail "the wheel's module does not draw CJK and emoji"
import os, struct, zlib
import cellshot
here = os.path.dirname(cellshot.__file__)
assert cellshot.render("x").startswith(b"\x89PNG")
assert cellshot._lib._name == os.path.join(here, "libcellshot.so.0"), cellshot._lib._name
text = "日本 😀\n"
assert cellshot.render(text, format="txt").decode() == text

def decode(png):  # 8-bit RGBA, as the library writes it
    pos, idat = 8, b""
    while pos < len(png):
        n, kind = struct.unpack(">I4s", png[pos:pos + 8])
        if kind == b"IHDR":
            width, height = struct.unpack(">II", png[pos + 8:pos + 16])
        elif kind == b"IDAT":
            idat += png[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a, b, c = (line[x - 4] if x >= 4 else 0), prev[x], (prev[x - 4] if x >= 4 else 0)
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][kind]
            line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return rows

rows = decode(cellshot.render(text, cols=8, rows=1, titlebar=False))
def cell(col, cells=2):  # the pixels of a wide character's two cells: 8 x 19 each, from (16, 12)
    return [rows[y][(16 + col * 8) * 4:(16 + (col + cells) * 8) * 4] for y in range(12, 31)]
# Two different ideographs: a font drew them (a missing glyph's box is the same for both).
assert cell(0) != cell(2), "the CJK characters are drawn alike"
assert any(any(v > 100 for v in r[0::4]) for r in cell(0)), "no ideograph drawn"
# The emoji in colour: pixels far from grey.
colourful = sum(1 for r in cell(5) for i in range(0, len(r), 4) if max(r[i:i + 3]) - min(r[i:i + 3]) > 80)
assert colourful > 20, "the emoji is not in colour (%d pixels)" % colourful
PY
echo "install test: all passed"
