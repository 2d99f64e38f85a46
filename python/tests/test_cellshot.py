"""Tests of the cellshot Python module against the built library.

Run with CELLSHOT_LIBRARY naming the library and python/ on PYTHONPATH:
    python3 -m unittest discover -s python/tests
"""

import ctypes.util
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

import cellshot

BOLD_GREEN_OK = "\x1b[1;32mOK\x1b[0m done\n"
BG = (15, 17, 23)
RED = (205, 49, 49)
# 14 px cells are 8 x 19; padding 16 left and right, 12 above and below; bar 28.
CELL_W, LINE_H, PAD_X, PAD_Y, BAR_H = 8, 19, 16, 12, 28
PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def picture_size(cols, rows, titlebar=True):
    return cols * CELL_W + 2 * PAD_X, rows * LINE_H + 2 * PAD_Y + (BAR_H if titlebar else 0)


def decode_png(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def cell_middle(rows, col, row):
    x = PAD_X + col * CELL_W + CELL_W // 2
    y = BAR_H + PAD_Y + row * LINE_H + LINE_H // 2
    return tuple(rows[y][x * 4:x * 4 + 3])


class RenderTest(unittest.TestCase):
    def test_sizes(self):
        cases = [
            ("defaults", dict(), (672, 508)),
            ("no title bar", dict(titlebar=False), (672, 480)),
            ("grid size", dict(cols=100, rows=10), picture_size(100, 10)),
            ("large values held by the library", dict(cols=2**40, rows=3), picture_size(500, 3)),
            ("negative means choose", dict(cols=-5, rows=-1), (672, 508)),
        ]
        for name, kwargs, size in cases:
            with self.subTest(name):
                self.assertEqual(png_size(cellshot.render(BOLD_GREEN_OK, **kwargs)), size)

    def test_str_bytes_and_nul_bytes_give_one_picture(self):
        reference = cellshot.render(BOLD_GREEN_OK)
        for name, text in [
            ("bytes", BOLD_GREEN_OK.encode()),
            ("bytearray", bytearray(BOLD_GREEN_OK.encode())),
            ("memoryview", memoryview(BOLD_GREEN_OK.encode())),
            ("NUL dropped", "\x1b[1;32mO\0K\x1b[0m done\n"),
        ]:
            with self.subTest(name):
                self.assertEqual(cellshot.render(text), reference)

    def test_pixels(self):
        width, height, rows = decode_png(cellshot.render("\x1b[41m  \x1b[0m é\n", cols=20, rows=5))
        self.assertEqual((width, height), picture_size(20, 5))
        self.assertEqual(cell_middle(rows, 0, 0), RED)
        self.assertEqual(cell_middle(rows, 1, 0), RED)
        self.assertEqual(cell_middle(rows, 2, 0), BG)
        self.assertTrue(all(px == 255 for row in rows for px in row[3::4]))

    def test_title_changes_the_picture(self):
        self.assertNotEqual(cellshot.render("x", title="build"), cellshot.render("x"))
        self.assertEqual(cellshot.render("x", title=b"build"), cellshot.render("x", title="build"))

    def test_bad_arguments(self):
        cases = [
            ("text of another type", TypeError, lambda: cellshot.render(42)),
            ("text None", TypeError, lambda: cellshot.render(None)),
            ("size as a string", TypeError, lambda: cellshot.render("x", cols="80")),
            ("size as a float", TypeError, lambda: cellshot.render("x", rows=2.5)),
            ("NUL in the title", ValueError, lambda: cellshot.render("x", title="a\0b")),
            ("NUL in the path", ValueError, lambda: cellshot.render_file("a\0b.png", "x")),
            ("NUL in the session", ValueError, lambda: cellshot.render_tmux("a\0b")),
        ]
        for name, error, call in cases:
            with self.subTest(name):
                self.assertRaises(error, call)


class RenderFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cellshot-py-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_file_equals_memory(self):
        reference = cellshot.render(BOLD_GREEN_OK, title="t")
        for name, path in [
            ("str", os.path.join(self.dir, "a.png")),
            ("bytes", os.path.join(self.dir, "b.png").encode()),
            ("pathlib", pathlib.Path(self.dir) / "c.png"),
        ]:
            with self.subTest(name):
                self.assertIsNone(cellshot.render_file(path, BOLD_GREEN_OK, title="t"))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), reference)

    def test_errors_carry_the_library_message(self):
        missing = os.path.join(self.dir, "no", "such", "dir.png")
        cases = [
            ("missing directory", missing, "failed to write PNG file: " + missing),
            ("empty path", "", "output path is NULL or empty"),
        ]
        for name, path, message in cases:
            with self.subTest(name):
                with self.assertRaises(cellshot.Error) as caught:
                    cellshot.render_file(path, "x")
                self.assertEqual(str(caught.exception), message)

    def test_threads_each_get_their_own_result(self):
        """Failures and successes from many threads: every error message names
        its own call's path, every picture has its own call's size."""
        results = {}

        def work(n):
            if n % 2:
                path = os.path.join(self.dir, "missing-%d" % n, "x.png")
                try:
                    cellshot.render_file(path, "x")
                    results[n] = "no error"
                except cellshot.Error as exc:
                    results[n] = str(exc) == "failed to write PNG file: " + path
            else:
                results[n] = png_size(cellshot.render("x", cols=20 + n, rows=5)) == \
                    picture_size(20 + n, 5)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, {n: True for n in range(16)})


class TmuxTest(unittest.TestCase):
    """The library runs `tmux` from PATH: a stand-in answers for a pane of
    100 x 6 cells whose last line is red."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cellshot-py-tmux-")
        self.addCleanup(shutil.rmtree, self.dir)
        tmux = os.path.join(self.dir, "tmux")
        with open(tmux, "w") as f:
            f.write('#!/bin/sh\n'
                    'case "$1" in\n'
                    'display-message) echo 100x6 ;;\n'
                    'capture-pane) [ "$5" = demo ] && printf "one\\ntwo\\n\\033[41mthree\\033[0m\\n" ;;\n'
                    'esac\n'
                    'exit 0\n')
        os.chmod(tmux, 0o755)
        for name, value in [("PATH", self.dir + os.pathsep + os.environ["PATH"]),
                            ("QUILLON_TMUX_BIN", "false")]:
            self.addCleanup(self._restore, name, os.environ.get(name))
            os.environ[name] = value

    @staticmethod
    def _restore(name, value):
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value

    def test_pane(self):
        cases = [
            ("whole pane", dict(), 6, 2),
            ("last rows", dict(last_rows=3), 3, 1),
        ]
        for name, kwargs, rows, red_row in cases:
            with self.subTest(name):
                shot = cellshot.render_tmux("demo", **kwargs)
                self.assertIsInstance(shot, cellshot.TmuxPicture)
                self.assertEqual((shot.cols, shot.rows), (100, rows))
                self.assertEqual((shot.width, shot.height), picture_size(100, rows))
                width, height, pixels = decode_png(shot.png)
                self.assertEqual((width, height), (shot.width, shot.height))
                self.assertEqual(cell_middle(pixels, 0, red_row), RED)

    def test_missing_session(self):
        with self.assertRaises(cellshot.Error) as caught:
            cellshot.render_tmux("elsewhere")
        self.assertEqual(str(caught.exception), "tmux session 'elsewhere' not found or detached")


class LibraryLookupTest(unittest.TestCase):
    """Each case imports a copy of the module in a fresh interpreter."""

    def setUp(self):
        self.library = os.environ.get(cellshot.LIBRARY_ENV)
        if not self.library:
            self.skipTest("CELLSHOT_LIBRARY does not name the built library")
        self.dir = tempfile.mkdtemp(prefix="cellshot-py-lookup-")
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copytree(os.path.join(PYTHON_DIR, "cellshot"), os.path.join(self.dir, "cellshot"))

    def run_python(self, env_changes):
        env = {k: v for k, v in os.environ.items()
               if k not in (cellshot.LIBRARY_ENV, "LD_LIBRARY_PATH", "PYTHONPATH")}
        env.update(env_changes)
        code = ("import cellshot, struct\n"
                "png = cellshot.render('hi')\n"
                "print(struct.unpack('>II', png[16:24]))\n")
        return subprocess.run([sys.executable, "-c", code], cwd=self.dir, env=env,
                              capture_output=True, text=True)

    def test_lookup_order(self):
        library_dir = os.path.dirname(os.path.realpath(self.library))
        cases = [
            ("environment variable", {cellshot.LIBRARY_ENV: self.library}, None),
            ("system loader", {"LD_LIBRARY_PATH": library_dir}, None),
            ("nowhere", {}, "cannot find libcellshot; set CELLSHOT_LIBRARY"),
            ("variable wins and is not second-guessed",
             {cellshot.LIBRARY_ENV: "/nonexistent/libcellshot.so.0", "LD_LIBRARY_PATH": library_dir},
             "cannot load /nonexistent/libcellshot.so.0 (from CELLSHOT_LIBRARY)"),
        ]
        installed = ctypes.util.find_library("cellshot")
        for name, env, error in cases:
            with self.subTest(name):
                if name == "nowhere" and installed:
                    self.skipTest("a cellshot library is installed on this system")
                result = self.run_python(env)
                if error is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, "(672, 508)\n")
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("cellshot.Error: " + error, result.stderr)

        with self.subTest("beside the module"):
            shutil.copy(self.library, os.path.join(self.dir, "cellshot", "libcellshot.so.0"))
            result = self.run_python({})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, "(672, 508)\n")


if __name__ == "__main__":
    unittest.main()
