"""Tests of the cellshot Python module against the built library.

Run with CELLSHOT_LIBRARY naming the library and python/ on PYTHONPATH:
    python3 -m unittest discover -s python/tests
"""

import array
import errno
import ctypes.util
import fcntl
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import unittest.mock
import zlib

import cellshot

BOLD_GREEN_OK = "\x1b[1;32mOK\x1b[0m done\n"
BG = (15, 17, 23)
RED = (205, 49, 49)
# 14 px cells are 8 x 19; padding 16 left and right, 12 above and below; bar 28.
CELL_W, LINE_H, PAD_X, PAD_Y, BAR_H = 8, 19, 16, 12, 28
PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# Escapes cut mid-sequence and a two-byte character cut in its middle when
# split at every byte.
PIECES_TEXT = "\x1b[1;31mred\x1b[0m é \x1b[38;5;33mblue\x1b[0m\ttab\r\nnext line\n"


def dense_text(seed, cols=120, rows=40):
    """A screenful of coloured letters, different for each seed: a picture
    that takes the library a while to draw and encode."""
    lines = []
    for row in range(rows):
        cells = ("\x1b[38;5;%dm%c" % ((seed * 7 + row * 13 + col) % 256,
                                       33 + (seed + row * 3 + col) % 94)
                 for col in range(cols))
        lines.append("".join(cells) + "\x1b[0m")
    return "\n".join(lines)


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


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def cell_middle(rows, col, row):
    x = PAD_X + col * CELL_W + CELL_W // 2
    y = BAR_H + PAD_Y + row * LINE_H + LINE_H // 2
    return tuple(rows[y][x * 4:x * 4 + 3])


def classic_render(text, cols=0, rows=0, font_size=0, title=None, titlebar=True):
    """The PNG of cellshot_render_mem itself, called through ctypes: the
    classic functions' picture, for comparing with the module's."""
    data = text.encode() if isinstance(text, str) else bytes(text)
    title = title.encode() if isinstance(title, str) else title
    png, length = ctypes.c_void_p(), ctypes.c_int32()
    with cellshot._lock:
        lib = cellshot._library()
        if not lib.cellshot_render_mem(data, cols, rows, font_size, title, int(titlebar),
                                       ctypes.byref(png), ctypes.byref(length)):
            raise cellshot.Error(lib.cellshot_last_error().decode())
        try:
            return ctypes.string_at(png, length.value)
        finally:
            lib.cellshot_free_mem(png)


def classic(text, **options):
    """cellshot.render in the classic emulation."""
    return cellshot.render(text, emulation="classic", **options)


def picture_of(data, **options):
    with cellshot.Terminal(**options) as term:
        term.write(data)
        return term.picture()


class RenderTest(unittest.TestCase):
    def test_the_terminal_emulation_by_default(self):
        """render() is a Terminal's picture of the text, with any key."""
        cases = [
            ("defaults", BOLD_GREEN_OK, dict()),
            ("wide characters and emoji", "日本語 😀 ✅\n", dict()),
            ("a theme, bold kept in its colour", BOLD_GREEN_OK,
             dict(theme="solarized-light", bold_bright=False)),
            ("looks", BOLD_GREEN_OK, dict(scale=2, radius=8, shadow=True, cursor="block")),
            ("a text format", BOLD_GREEN_OK, dict(format="txt", view="screen", rows=3)),
            ("svg", BOLD_GREEN_OK, dict(format="svg")),
        ]
        for name, text, options in cases:
            with self.subTest(name):
                self.assertEqual(cellshot.render(text, **options), picture_of(text, **options))
        self.assertNotEqual(cellshot.render(BOLD_GREEN_OK), classic(BOLD_GREEN_OK))
        self.assertEqual(cellshot.render(BOLD_GREEN_OK, format="txt"), b"OK done\n")

    def test_the_width_fits_the_text(self):
        # The terminal emulation fits the width to the widest line and the
        # height to the rows used; the classic one pads to 80 x 24.
        self.assertEqual(png_size(cellshot.render("x" * 100 + "\n")), (100 * CELL_W + 2 * PAD_X,
                                                                       LINE_H + 2 * PAD_Y + BAR_H))
        self.assertEqual(png_size(classic("x\n")), (672, 508))

    def test_wide_characters_take_two_cells(self):
        cells = cellshot.render("日本😀|\n", format="txt").decode()
        self.assertEqual(cells, "日本😀|\n")
        # Two cells each: the bar is drawn after six cells, not three.
        with_bar = decode_png(cellshot.render("日本😀\x1b[41m \x1b[0m\n", cols=8, rows=1))[2]
        self.assertEqual(cell_middle(with_bar, 6, 0), RED)

    def test_classic_equals_the_classic_functions(self):
        cases = [
            ("defaults", BOLD_GREEN_OK, dict()),
            ("grid size", BOLD_GREEN_OK, dict(cols=30, rows=4)),
            ("size fitted to a wide text", "x" * 130 + "\n" + "y\n" * 30, dict()),
            ("font size", BOLD_GREEN_OK, dict(font_size=20)),
            ("str title", BOLD_GREEN_OK, dict(title="build é")),
            ("bytes title", BOLD_GREEN_OK, dict(title="build é".encode())),
            ("no title bar", BOLD_GREEN_OK, dict(titlebar=False)),
            ("pixels", "\x1b[41m  \x1b[0m é\n", dict(cols=20, rows=5)),
        ]
        for name, text, options in cases:
            with self.subTest(name):
                self.assertEqual(classic(text, **options), classic_render(text, **options))

    def test_sizes(self):
        cases = [
            ("defaults", dict(), (672, 508)),
            ("no title bar", dict(titlebar=False), (672, 480)),
            ("grid size", dict(cols=100, rows=10), picture_size(100, 10)),
            ("None is the default", dict(cols=None, title=None), (672, 508)),
        ]
        for name, kwargs, size in cases:
            with self.subTest(name):
                self.assertEqual(png_size(classic(BOLD_GREEN_OK, **kwargs)), size)

    def test_str_bytes_and_nul_bytes_give_one_picture(self):
        for emulation in ("terminal", "classic"):
            reference = cellshot.render(BOLD_GREEN_OK, emulation=emulation)
            for name, text in [
                ("bytes", BOLD_GREEN_OK.encode()),
                ("bytearray", bytearray(BOLD_GREEN_OK.encode())),
                ("memoryview", memoryview(BOLD_GREEN_OK.encode())),
                ("NUL dropped", "\x1b[1;32mO\0K\x1b[0m done\n"),
            ]:
                with self.subTest(name, emulation=emulation):
                    self.assertEqual(cellshot.render(text, emulation=emulation), reference)

    def test_pixels(self):
        width, height, rows = decode_png(classic("\x1b[41m  \x1b[0m é\n", cols=20, rows=5))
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
            ("size as a float", TypeError, lambda: cellshot.render("x", rows=2.5)),
            ("size the library refuses", cellshot.Error, lambda: cellshot.render("x", cols=2**40)),
            ("an unknown key", cellshot.Error, lambda: cellshot.render("x", colour=1)),
            ("NUL in the title", ValueError, lambda: cellshot.render("x", title="a\0b")),
            ("NUL in the path", ValueError, lambda: cellshot.render_file("a\0b.png", "x")),
            ("NUL in the session", ValueError, lambda: cellshot.render_tmux("a\0b")),
        ]
        for name, error, call in cases:
            with self.subTest(name):
                self.assertRaises(error, call)

    def test_theme_names(self):
        names = cellshot.theme_names()
        self.assertEqual(names[:2], ["classic", "xterm"])
        self.assertIn("solarized-light", names)
        for name in names:
            with self.subTest(name):
                cellshot.render("x", theme=name)


class RenderFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cellshot-py-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_file_equals_memory(self):
        for emulation in ("terminal", "classic"):
            reference = cellshot.render(BOLD_GREEN_OK, title="t", emulation=emulation)
            for name, path in [
                ("str", os.path.join(self.dir, "a.png")),
                ("bytes", os.path.join(self.dir, "b.png").encode()),
                ("pathlib", pathlib.Path(self.dir) / "c.png"),
            ]:
                with self.subTest(name, emulation=emulation):
                    self.assertIsNone(cellshot.render_file(path, BOLD_GREEN_OK, title="t",
                                                           emulation=emulation))
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), reference)

    def test_the_extension_names_the_format(self):
        cases = [("a.txt", None, "txt"), ("a.ans", None, "ansi"), ("a.svg", None, "svg"),
                 ("a.webp", None, "webp"), ("a.png", None, "png"), ("txt", None, "png"),
                 ("b.txt", "svg", "svg"), ("A.GIF", None, "gif"), ("B.Txt", None, "txt")]
        for name, given, format in cases:
            with self.subTest(name, format=given):
                path = os.path.join(self.dir, name)
                cellshot.render_file(path, BOLD_GREEN_OK, format=given)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), cellshot.render(BOLD_GREEN_OK, format=format))

    def test_errors_carry_the_library_message(self):
        missing = os.path.join(self.dir, "no", "such", "dir.png")
        cases = [
            ("missing directory", missing, "cannot open %s: No such file or directory" % missing),
            ("empty path", "", "cannot write the picture: the path is NULL or empty"),
            ("a recording's name", "run.cast",
             "cannot write run.cast: an asciicast recording is a Script's Output, not render_file's"),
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
                    results[n] = str(exc) == "cannot open %s: No such file or directory" % path
            else:
                results[n] = png_size(classic("x", cols=20 + n, rows=5)) == \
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

    def test_a_terminal_takes_the_pane(self):
        with cellshot.Terminal(format="txt") as term:
            term.write_tmux("demo", last_rows=3)
            self.assertEqual(term.picture(), b"two\nthree\n\n")  # the bottom three rows
        with cellshot.Terminal() as term, self.assertRaises(cellshot.Error):
            term.write_tmux("elsewhere")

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
                "png = cellshot.render('hi', emulation='classic')\n"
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


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cellshot-py-term-")
        self.addCleanup(shutil.rmtree, self.dir)

    def picture(self, data, **options):
        with cellshot.Terminal(**options) as term:
            term.write(data)
            return term.picture()

    def test_classic_picture_equals_render(self):
        cases = [
            ("defaults", BOLD_GREEN_OK, dict()),
            ("grid size", BOLD_GREEN_OK, dict(cols=30, rows=4)),
            ("size fitted to a wide text", "x" * 130 + "\n" + "y\n" * 30, dict()),
            ("font size", BOLD_GREEN_OK, dict(font_size=20)),
            ("str title", BOLD_GREEN_OK, dict(title="build é")),
            ("bytes title", BOLD_GREEN_OK, dict(title="build é".encode())),
            ("no title bar", BOLD_GREEN_OK, dict(titlebar=False)),
            ("pixels", "\x1b[41m  \x1b[0m é\n", dict(cols=20, rows=5)),
        ]
        for name, text, options in cases:
            with self.subTest(name):
                self.assertEqual(self.picture(text, emulation="classic", **options),
                                 classic_render(text, **options))

    def test_options_as_strings_and_threads(self):
        reference = classic_render(PIECES_TEXT, cols=40, rows=6, titlebar=False)
        cases = [
            ("strings", dict(cols="40", rows="6", titlebar="off")),
            ("threads", dict(cols=40, rows=6, titlebar=False, threads=4)),
            ("one per core", dict(cols=40, rows=6, titlebar=False, threads=0)),
        ]
        for name, options in cases:
            with self.subTest(name):
                self.assertEqual(self.picture(PIECES_TEXT, emulation="classic", theme="classic",
                                              **options), reference)

    def test_pieces_equal_one_write(self):
        data = PIECES_TEXT.encode()
        whole = self.picture(data, cols=30, rows=5)
        for cut in range(len(data) + 1):
            with self.subTest(cut=cut):
                with cellshot.Terminal(cols=30, rows=5) as term:
                    term.write(data[:cut])
                    term.write(data[cut:])
                    self.assertEqual(term.picture(), whole)
        with self.subTest("a byte at a time"):
            with cellshot.Terminal(cols=30, rows=5) as term:
                for i in range(len(data)):
                    term.write(data[i:i + 1])
                self.assertEqual(term.picture(), whole)

    def test_data_types(self):
        whole = self.picture(PIECES_TEXT, cols=30, rows=5)
        data = PIECES_TEXT.encode()
        for name, piece in [
            ("bytes", data),
            ("bytearray", bytearray(data)),
            ("memoryview", memoryview(data)),
            ("memoryview slice", memoryview(b"--" + data)[2:]),
            ("array of bytes", array.array("B", data)),
        ]:
            with self.subTest(name):
                self.assertEqual(self.picture(piece, cols=30, rows=5), whole)
        for name, piece in [("int", 42), ("None", None), ("list", [65])]:
            with self.subTest(name):
                with cellshot.Terminal() as term:
                    self.assertRaises(TypeError, term.write, piece)

    def test_text_ends_at_the_first_nul(self):
        """The classic emulation's rule: what follows a NUL byte, in the same
        write or a later one, is not text. (render() drops NULs instead.)"""
        reference = classic_render("ab", cols=10, rows=2)
        cases = [
            ("in one write", ["ab\0cd"]),
            ("at the end of a write", ["ab\0", "cd"]),
            ("alone", ["ab", "\0", "cd\0ef"]),
            ("bytes", [b"ab\0\0cd"]),
        ]
        for name, pieces in cases:
            with self.subTest(name):
                with cellshot.Terminal(cols=10, rows=2, emulation="classic") as term:
                    for piece in pieces:
                        term.write(piece)
                    self.assertEqual(term.picture(), reference)
        self.assertNotEqual(reference, classic("ab\0cd", cols=10, rows=2))

    def test_nothing_written(self):
        self.assertEqual(self.picture(b"", emulation="classic"), classic_render(""))

    def test_refused_options_raise_the_library_message(self):
        cases = [
            ("unknown key", dict(colour=1), "unknown option 'colour'"),
            ("unknown key with a string", dict(palette="dark"), "unknown option 'palette'"),
            ("cols too large", dict(cols=501), "bad value '501' for cols"),
            ("cols negative", dict(cols=-1), "bad value '-1' for cols"),
            ("rows beyond 64 bits", dict(rows=2**70), "bad value '%d' for rows" % 2**70),
            ("font size too small", dict(font_size=7), "bad value '7' for font_size"),
            ("titlebar", dict(titlebar="maybe"), "bad value 'maybe' for titlebar"),
            ("theme", dict(theme="nosuchtheme"), "bad value 'nosuchtheme' for theme"),
            ("emulation", dict(emulation="nosuchemulation"),
             "bad value 'nosuchemulation' for emulation"),
            ("threads", dict(threads=9), "bad value '9' for threads"),
            ("the refused one among good ones", dict(cols=40, rows=900, title="x"),
             "bad value '900' for rows"),
        ]
        for name, options, message in cases:
            with self.subTest(name):
                with self.assertRaises(cellshot.Error) as caught:
                    cellshot.Terminal(**options)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))

    def test_the_tool_and_python_refuse_a_value_in_the_same_words(self):
        tool = os.environ.get("CELLSHOT_TOOL")
        for option, key, value in [("--margin", "margin", 300), ("--scale", "scale", 9),
                                   ("--format", "format", "bmp")]:
            with self.subTest(key):
                with self.assertRaises(cellshot.Error) as caught:
                    cellshot.Terminal(**{key: value})
                self.assertTrue(str(caught.exception).startswith("bad value '%s' for %s: it takes "
                                                                 % (value, key)))
                if tool:
                    run = subprocess.run([tool, option, str(value)], input=b"", capture_output=True)
                    self.assertEqual(run.returncode, 2)
                    self.assertIn(str(caught.exception), run.stderr.decode())

    def test_a_recording_cut_off_mid_line_warns_and_keeps_its_events(self):
        cast = ('{"version": 2, "width": 10, "height": 2}\n[0.1, "o", "a"]\n'
                '[0.2, "o", "b"]\n[0.3, "o", "cut')
        with cellshot.Animation() as anim:
            anim.write_cast(cast)
            data = anim.finish()
            self.assertTrue(data.startswith(b"\x89PNG"))
            self.assertEqual(anim.warning, "recording line 4: cut off; the 2 complete events are shown")
        with cellshot.Animation() as anim:
            with self.assertRaises(cellshot.Error) as caught:
                anim.write_cast(cast.replace("[0.2", "[0.2 x"))
            self.assertIn("recording line 3", str(caught.exception))

    def test_from_and_to_take_seconds_or_a_markers_label(self):
        cast = ('{"version": 2, "width": 10, "height": 3}\n[0.0, "o", "a\\r\\n"]\n[0.5, "m", "one"]\n'
                '[1.0, "o", "b\\r\\n"]\n[2.0, "m", "two"]\n[2.5, "o", "c"]\n')
        def animation(**options):
            with cellshot.Animation(**options) as anim:
                anim.write_cast(cast)
                return anim.finish()
        self.assertEqual(animation(**{"from": "one", "to": "two"}), animation(**{"from": 0.5, "to": 2.0}))

    def test_formats_are_the_library_table(self):
        formats = cellshot.formats()
        self.assertEqual(formats[0].name, "png")
        self.assertEqual(formats[0].extensions[0], ".png")
        names = [f.name for f in formats]
        self.assertIn("svg", names)
        for f in formats:
            with self.subTest(f.name):
                cellshot.Terminal(format=f.name).close()
        animated = [f.name for f in formats if f.animated]
        self.assertIn("webp", animated)
        self.assertNotIn("txt", animated)

    def test_option_values_python_refuses(self):
        cases = [
            ("float", TypeError, dict(cols=2.5)),
            ("list", TypeError, dict(theme=["classic"])),
            ("NUL in a title", ValueError, dict(title="a\0b")),
            ("NUL in a key", ValueError, {"co\0ls": 1}),
        ]
        for name, error, options in cases:
            with self.subTest(name):
                self.assertRaises(error, cellshot.Terminal, **options)
        with self.subTest("None is the default"):
            self.assertEqual(picture_of("x", title=None, cols=None), picture_of("x"))

    def test_save_equals_picture(self):
        with cellshot.Terminal(cols=30, rows=5, title="saved") as term:
            term.write(PIECES_TEXT)
            reference = term.picture()
            for name, path in [
                ("str", os.path.join(self.dir, "a.png")),
                ("bytes", os.path.join(self.dir, "b.png").encode()),
                ("pathlib", pathlib.Path(self.dir) / "c.png"),
            ]:
                with self.subTest(name):
                    self.assertIsNone(term.save(path))
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), reference)

    def test_save_errors(self):
        missing = os.path.join(self.dir, "no", "such", "dir.png")
        cases = [
            ("missing directory", missing, cellshot.Error,
             "cannot open %s: No such file or directory" % missing),
            ("a directory", self.dir, cellshot.Error, "cannot open %s: Is a directory" % self.dir),
            ("empty path", "", cellshot.Error, "cannot write the picture: the path is NULL or empty"),
            ("NUL in the path", "a\0b.png", ValueError, "path contains a NUL byte"),
        ]
        with cellshot.Terminal(emulation="classic") as term:
            term.write("x")
            for name, path, error, message in cases:
                with self.subTest(name):
                    with self.assertRaises(error) as caught:
                        term.save(path)
                    self.assertEqual(str(caught.exception), message)
            with self.subTest("usable after a failure"):
                self.assertEqual(term.picture(), classic_render("x"))
        self.assertFalse(os.path.exists(missing))

    def test_resize_keeps_the_text(self):
        with cellshot.Terminal(cols=10, rows=3, format="txt", view="screen") as term:
            term.write("abcdefghij\r\nsecond")
            term.resize(4, 2)
            self.assertEqual(term.picture(), b"abcd\nseco\n")
            self.assertRaises(cellshot.Error, term.resize, 0, 2)
        with cellshot.Terminal(emulation="classic") as term, self.assertRaises(cellshot.Error):
            term.resize(10, 10)

    def test_compare_with_a_golden_picture(self):
        before = "OK build\nsecond line\n"
        for format in ("txt", "ansi", "png"):
            with self.subTest(format):
                golden = cellshot.render(before, format=format)
                with cellshot.Terminal() as term:
                    term.write(before)
                    self.assertEqual(term.compare(golden, format), cellshot.Comparison(True, 0, -1, -1))
                diff = os.path.join(self.dir, "diff-%s.png" % format)
                with cellshot.Terminal() as term:
                    term.write("OK build\nsecond lime\n")
                    self.assertEqual(term.compare(golden, format, diff), cellshot.Comparison(False, 1, 1, 9))
                    self.assertEqual(png_size(file_bytes(diff)), png_size(term.picture()))
        with cellshot.Terminal() as term, self.assertRaises(cellshot.Error) as caught:
            term.compare(b"x", "gif")
        self.assertIn("it takes txt, ansi or png", str(caught.exception))

    def test_a_program_on_a_pty(self):
        with cellshot.Pty() as pty, cellshot.Terminal(cols=40, rows=3, newline="lf", format="txt") as term:
            pty.spawn(["sh", "-c", 'read line; echo "got $line $TERM $X"; exit 3'], 40, 3, "vt220", ["X=given"])
            self.assertEqual(pty.state, cellshot.Pty.RUNNING)
            pty.type("abc" + term.key("Enter").decode())
            while term.pump(pty, 5000) >= 0:
                pass
            self.assertTrue(term.screen_matches("^got abc vt220 given$"))
            self.assertFalse(term.screen_matches("nothing like it"))
            self.assertRaises(cellshot.Error, term.screen_matches, "(a)\\1")
            self.assertEqual(pty.state, cellshot.Pty.EXITED)
            self.assertEqual(pty.end(0), 0)
            self.assertEqual(pty.exit_code, 3)
            self.assertEqual(term.fitted_cols, 80)
        with cellshot.Pty() as pty:
            with self.assertRaises(cellshot.Error):
                pty.spawn(["no-such-command-anywhere"])
            self.assertEqual(pty.exec_errno, errno.ENOENT)
        with cellshot.Pty() as pty:
            pty.spawn(["sleep", "30"])
            self.assertEqual(pty.read(10), b"")
            self.assertNotEqual(pty.end(0), 0)  # a signal ended it
            self.assertIsNone(pty.read(10))

    def test_a_script(self):
        out = os.path.join(self.dir, "shot.txt")
        with cellshot.Script(cols=30, rows=3) as script:
            script.read('Output "%s"\nType "echo scripted"\nEnter\nWait /^scripted/\n' % out, "t.tape")
            script.run()
        self.assertIn("scripted", file_bytes(out).decode())
        with cellshot.Script() as script, self.assertRaises(cellshot.Error) as caught:
            script.read("Frobnicate 3\n", "bad.tape")
        self.assertTrue(str(caught.exception).startswith("bad.tape:1:"), str(caught.exception))

    def test_a_session_step_by_step(self):
        shot = os.path.join(self.dir, "hello.txt")
        movie = os.path.join(self.dir, "hello.png")
        with cellshot.Session(cols=40, rows=4, typing_speed=0.05) as session:
            session.record(movie)
            session.type("echo hello")
            session.key("Enter")
            session.wait("^hello$")
            session.wait(r"^\$$", line=True)
            session.screenshot(shot)
            self.assertEqual(session.text, "$ echo hello\nhello\n$\n\n")
            self.assertEqual(png_size(session.screenshot()), png_size(cellshot.render("x", cols=40, rows=4, view="screen")))
            session.key("Ctrl+C")
            with self.assertRaises(cellshot.Error) as caught:
                session.wait("never", timeout=0.2)
            self.assertTrue(str(caught.exception).startswith("wait /never/ found nothing in 0.2 s; the screen shows:\n$ echo hello\nhello\n$"),
                            str(caught.exception))
        self.assertEqual(file_bytes(shot).decode(), "$ echo hello\nhello\n$\n\n")
        animation = file_bytes(movie)
        self.assertIn(b"acTL", animation)  # an animated PNG: the typing, a frame a character
        self.assertGreater(struct.unpack(">I", animation[animation.index(b"acTL") + 4:][:4])[0], 8)
        # Asked to leave by the quit keys: it writes down that it did.
        left = os.path.join(self.dir, "left")
        with cellshot.Session("echo ready; read x; echo \"$x\" > '%s'" % left, quit_keys="bye\r", cols=30, rows=3):
            pass
        self.assertEqual(file_bytes(left), b"bye\n")
        # A program of its own, and its own environment.
        with cellshot.Session(["sh", "-c", "echo \"${COLUMNS-none} $TERM\"; read x; echo \"got $x\""], cols=30, rows=3) as session:
            session.wait("^none xterm-256color$")
            session.type("abc\n")
            session.wait("^got abc$")
            # It has ended: a wait for what it can no longer show ends at once.
            started = time.monotonic()
            with self.assertRaises(cellshot.Error) as caught:
                session.wait("never")
            self.assertTrue(str(caught.exception).startswith("wait /never/ found nothing: the program has ended"),
                            str(caught.exception))
            self.assertLess(time.monotonic() - started, 5)

    def test_write_file(self):
        path = os.path.join(self.dir, "w.bin")
        cellshot.write_file(path, b"abc")
        self.assertEqual(file_bytes(path), b"abc")
        with self.assertRaises(OSError) as caught:
            cellshot.write_file(os.path.join(self.dir, "no", "x"), b"abc")
        self.assertEqual(caught.exception.errno, errno.ENOENT)

    def test_keys_follow_the_modes(self):
        with cellshot.Terminal() as term:
            self.assertEqual(term.key("Up"), b"\x1b[A")
            self.assertEqual(term.key("C-c"), b"\x03")
            self.assertEqual(term.key("é"), "é".encode())
            term.write("\x1b[?1h")  # application cursor keys
            self.assertEqual(term.key("Up"), b"\x1bOA")
            self.assertRaises(ValueError, term.key, "Hyper")

    def test_warning_says_what_the_picture_may_not_show(self):
        with cellshot.Terminal(cols=5, rows=2) as term:
            self.assertEqual(term.warning, "")
            term.write("0123456789\n")
            term.picture()
            self.assertIn("wrapped", term.warning)

    def test_close(self):
        term = cellshot.Terminal()
        term.write("x")
        self.assertFalse(term.closed)
        term.close()
        term.close()
        self.assertTrue(term.closed)
        for name, call in [
            ("write", lambda: term.write("x")),
            ("picture", term.picture),
            ("save", lambda: term.save(os.path.join(self.dir, "x.png"))),
            ("with", lambda: term.__enter__()),
        ]:
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertEqual(str(caught.exception), "terminal is closed")
        self.assertEqual(os.listdir(self.dir), [])

    def test_context_manager(self):
        with cellshot.Terminal(cols=10) as term:
            self.assertIsInstance(term, cellshot.Terminal)
            term.write("x")
        self.assertTrue(term.closed)
        with self.assertRaises(KeyError):
            with cellshot.Terminal() as term:
                raise KeyError("inside")
        self.assertTrue(term.closed)


class _ForbiddenLock:
    """Stands in for the module lock: any use of it fails the test."""

    def __enter__(self):
        raise AssertionError("a Terminal call took the module lock")

    def __exit__(self, *exc_info):
        return False

    acquire = __enter__


class TerminalEmulationTest(unittest.TestCase):
    """The default emulation: an xterm-compatible terminal."""

    def test_text_of_the_cells_and_the_views(self):
        lines = "".join("%d\r\n" % i for i in range(1, 31))
        with cellshot.Terminal(rows=5, format="txt") as term:
            term.write(lines)
            self.assertEqual(term.picture().decode(), "".join("%d\n" % i for i in range(1, 31)))
        with cellshot.Terminal(rows=5, format="txt", view="screen") as term:
            term.write(lines)
            self.assertEqual(term.picture().decode(), "27\n28\n29\n30\n\n")

    def test_looks_and_svg(self):
        def size(png):
            return struct.unpack(">II", png[16:24])
        with cellshot.Terminal(cols=10, rows=2, view="screen") as term:
            one = size(term.picture())
        with cellshot.Terminal(cols=10, rows=2, view="screen", scale=2.0, cursor="block") as term:
            self.assertEqual(size(term.picture()), (2 * one[0], 2 * one[1]))
        with cellshot.Terminal(cols=10, rows=2, view="screen", padding="0,0", margin=5,
                               radius=4, shadow=False, background="#ffffff") as term:
            self.assertEqual(size(term.picture()), (one[0] - 32 + 10, one[1] - 24 + 10))
        with cellshot.Terminal(cols=10, rows=2, scale="1.5", shadow=True, format="svg") as term:
            term.write("<ok>")
            svg = term.picture()
        self.assertTrue(svg.startswith(b"<?xml"), svg[:40])
        self.assertIn(b"&lt;ok&gt;", svg)
        with self.assertRaises(cellshot.Error) as caught:
            cellshot.Terminal(scale=4.5)
        self.assertTrue(str(caught.exception).startswith("bad value '4.5' for scale"))

    def test_replies_answer_the_programs_queries(self):
        with cellshot.Terminal(cols=80) as term:
            term.write(b"abc\x1b[6n")
            self.assertEqual(term.reply(), b"\x1b[1;4R")
            self.assertEqual(term.reply(), b"")
        with cellshot.Terminal(emulation="classic") as term:
            term.write(b"\x1b[6n")
            self.assertEqual(term.reply(), b"")


class TerminalThreadTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cellshot-py-threads-")
        self.addCleanup(shutil.rmtree, self.dir)
        cellshot.Terminal().close()  # loading the library may take the lock

    @staticmethod
    def picture_of(seed):
        with cellshot.Terminal(cols=120, rows=40, title="t%d" % seed) as term:
            term.write(dense_text(seed))
            return term.picture()

    def test_terminal_calls_never_take_the_module_lock(self):
        path = os.path.join(self.dir, "x.png")
        with unittest.mock.patch.object(cellshot, "_lock", _ForbiddenLock()):
            with cellshot.Terminal(cols=20, title="t") as term:
                term.write("x")
                term.picture()
                term.save(path)
                with self.assertRaises(cellshot.Error):
                    term.save("")
            with self.assertRaises(cellshot.Error):
                cellshot.Terminal(colour=1)
            cellshot.render("x")
            cellshot.render_file(path, "x")

    def test_foreign_calls_release_the_gil(self):
        lib = cellshot._library_unlocked()
        self.assertIsInstance(lib, ctypes.CDLL)
        for name in ["cellshot_term_new", "cellshot_term_write", "cellshot_term_picture",
                     "cellshot_term_picture_file", "cellshot_term_free"]:
            with self.subTest(name):
                self.assertFalse(getattr(lib, name)._flags_ & ctypes._FUNCFLAG_PYTHONAPI)

    def test_another_terminal_works_while_one_is_inside_the_library(self):
        """Terminal A saves into a FIFO nobody reads, so the library's write
        blocks once the pipe is full and A's call cannot return. Terminal B
        makes and saves its picture in the meantime: with a module lock or the
        GIL held across A's call, it could not."""
        # With the GIL held the test would hang rather than fail.
        self.assertFalse(cellshot._library_unlocked().cellshot_term_picture_file._flags_
                         & ctypes._FUNCFLAG_PYTHONAPI)
        fifo = os.path.join(self.dir, "pipe")
        os.mkfifo(fifo)
        a = cellshot.Terminal(cols=120, rows=40)
        self.addCleanup(a.close)
        a.write(dense_text(1))
        expected_a = a.picture()
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        fcntl.fcntl(reader, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        capacity = fcntl.fcntl(reader, getattr(fcntl, "F_GETPIPE_SZ", 1032))
        self.assertGreater(len(expected_a), capacity)
        failures = []

        def save_a():
            try:
                a.save(fifo)
            except Exception as exc:  # reported by the main thread
                failures.append(exc)

        thread = threading.Thread(target=save_a, daemon=True)
        thread.start()
        try:
            deadline = time.monotonic() + 120
            while self.pipe_fill(reader) < capacity:
                self.assertTrue(thread.is_alive(), failures)
                self.assertLess(time.monotonic(), deadline, "the library never filled the pipe")
                time.sleep(0.01)

            self.assertFalse(cellshot._lock.locked())
            path_b = os.path.join(self.dir, "b.png")
            with cellshot.Terminal(cols=40, rows=5, emulation="classic") as b:
                b.write(BOLD_GREEN_OK)
                b.save(path_b)
                picture_b = b.picture()
            self.assertTrue(thread.is_alive(), "A's call returned before the pipe was read")
        finally:
            # Whatever failed above, let A's call finish so that A can close.
            received = self.drain(reader)
            thread.join(120)
        with open(path_b, "rb") as f:
            self.assertEqual(f.read(), picture_b)
        self.assertEqual(picture_b, classic_render(BOLD_GREEN_OK, cols=40, rows=5))
        self.assertEqual(failures, [])
        self.assertEqual(received, expected_a)

    @staticmethod
    def drain(fd):
        """Everything written to the pipe, up to the writer's close."""
        os.set_blocking(fd, True)
        chunks = []
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)

    @staticmethod
    def pipe_fill(fd):
        """Bytes waiting in the pipe."""
        count = bytearray(4)
        fcntl.ioctl(fd, termios.FIONREAD, count)
        return int.from_bytes(count, sys.byteorder)

    def test_threads_each_with_a_terminal_match_a_serial_run(self):
        seeds = range(8)
        serial = {seed: self.picture_of(seed) for seed in seeds}
        self.assertEqual(len(set(serial.values())), len(serial))
        results = {}
        start = threading.Barrier(len(seeds))

        def work(seed):
            start.wait()
            results[seed] = self.picture_of(seed)

        threads = [threading.Thread(target=work, args=(seed,)) for seed in seeds]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, serial)

    def test_a_shared_terminal_stays_whole(self):
        """Threads writing to one terminal at once and taking pictures along
        the way: every piece arrives whole, so the end equals one write."""
        threads, pieces, piece = 8, 50, "x\x1b[31my\x1b[0m"
        sizes = []
        with cellshot.Terminal(cols=40, rows=10, emulation="classic") as term:
            def work():
                for n in range(pieces):
                    term.write(piece)
                    if n % 10 == 0:
                        sizes.append(png_size(term.picture()))

            workers = [threading.Thread(target=work) for _ in range(threads)]
            for t in workers:
                t.start()
            for t in workers:
                t.join()
            picture = term.picture()
        self.assertEqual(sizes, [picture_size(40, 10)] * (threads * pieces // 10))
        self.assertEqual(picture, classic_render(piece * threads * pieces, cols=40, rows=10))


# Three screens a second apart; the empty event makes no frame of its own.
SMALL_CAST = (b'{"version": 2, "width": 20, "height": 4}\n'
              b'[0.0, "o", "one\\r\\n"]\n'
              b'[1.0, "o", "\\u001b[31mtwo\\u001b[0m\\r\\n"]\n'
              b'[1.5, "o", ""]\n'
              b'[2.0, "o", "three"]\n')


def png_chunks(data):
    """The (type, body) pairs of a PNG's chunks, in order."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


def apng_frames(data):
    """The frame count of an animated PNG's acTL chunk, and each frame's
    delay in milliseconds from its fcTL."""
    chunks = png_chunks(data)
    count = [struct.unpack(">II", body)[0] for kind, body in chunks if kind == b"acTL"]
    delays = []
    for kind, body in chunks:
        if kind == b"fcTL":
            num, den = struct.unpack(">HH", body[20:24])
            delays.append(round(1000 * num / (den or 100)))
    return (count[0] if count else 0), delays


class RecordingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.cast = os.path.join(self.dir.name, "small.cast")
        with open(self.cast, "wb") as f:
            f.write(SMALL_CAST)

    def test_render_cast_gives_an_animated_png(self):
        frames, delays = apng_frames(cellshot.render_cast(self.cast))
        self.assertEqual(frames, 3)
        self.assertEqual(delays, [1000, 1000, 1000])

    def test_timing_options_as_keywords(self):
        for options, expected in [({"speed": 2}, [500, 500, 1000]),
                                  ({"speed": 2.0, "hold": 0.5}, [500, 500, 500]),
                                  ({"idle_limit": 0.5}, [500, 1000, 1000]),
                                  ({"fps_cap": 30, "threads": 2}, [1000, 1000, 1000])]:
            with self.subTest(options=options):
                self.assertEqual(apng_frames(cellshot.render_cast(self.cast, **options))[1], expected)

    def test_webp(self):
        for options in ({"format": "webp"}, {"format": "webp", "quality": 80}):
            with self.subTest(options=options):
                webp = cellshot.render_cast(self.cast, **options)
                self.assertEqual(webp[:4], b"RIFF")
                self.assertEqual(webp[8:12], b"WEBP")
                self.assertIn(b"ANIM", webp[:64])

    def test_still_at_a_moment(self):
        still = cellshot.render_cast(self.cast, at=1.5)
        self.assertNotIn(b"acTL", still[:200])
        width, height, _ = decode_png(still)
        self.assertEqual((width, height), picture_size(20, 4))
        text = cellshot.render_cast(self.cast, at="1.5", format="txt").decode()
        self.assertIn("one\ntwo", text)
        self.assertNotIn("three", text)

    def test_the_file_is_read_in_pieces(self):
        # A recording longer than a piece, with an event split between two.
        with open(self.cast, "wb") as f:
            f.write(SMALL_CAST.splitlines(True)[0])
            for n in range(4000):
                f.write(b'[%d.0, "o", "line %d\\r\\n"]\n' % (n, n))
        self.assertGreater(os.path.getsize(self.cast), 65536)
        text = cellshot.render_cast(self.cast, at=10000, format="txt").decode()
        self.assertIn("line 3999", text)

    def test_failures(self):
        broken = os.path.join(self.dir.name, "broken.cast")
        with open(broken, "wb") as f:
            f.write(SMALL_CAST + b'[3.0, "o"\n')
        with self.assertRaises(cellshot.Error) as caught:
            cellshot.render_cast(broken)
        self.assertIn("line 6", str(caught.exception))
        with self.assertRaises(FileNotFoundError):
            cellshot.render_cast(os.path.join(self.dir.name, "nosuch.cast"))
        with self.assertRaises(cellshot.Error) as caught:
            cellshot.render_cast(self.cast, speed=0)
        self.assertIn("speed", str(caught.exception))

    def test_animation_of_a_terminal(self):
        path = os.path.join(self.dir.name, "term.png")
        with cellshot.Terminal(cols=20, rows=4) as term, cellshot.Animation() as anim:
            term.write("one\n")
            anim.frame(term, 0.5)
            anim.frame(term, 0.25)   # the same screen: its time is added
            term.write("two\n")
            anim.frame(term, 1)
            anim.save(path)
            with self.assertRaises(cellshot.Error):
                anim.frame(term, 1)  # finished
        with open(path, "rb") as f:
            self.assertEqual(apng_frames(f.read()), (2, [750, 1000]))
        self.assertTrue(anim.closed)
        with self.assertRaises(ValueError):
            anim.finish()
        with cellshot.Animation(format="webp") as anim:
            with self.assertRaises(cellshot.Error):
                anim.finish()  # no frame
        with self.assertRaises(cellshot.Error):
            cellshot.Animation(quality=101)

    def test_compare_a_moment(self):
        with cellshot.Animation(at=0.2, format="txt") as anim:
            anim.write_cast(file_bytes(self.cast))
            golden = anim.finish()
        with cellshot.Animation(at=0.2) as anim:
            anim.write_cast(file_bytes(self.cast))
            self.assertEqual(anim.compare(golden, "txt"), cellshot.Comparison(True, 0, -1, -1))
        with cellshot.Animation() as anim, self.assertRaises(cellshot.Error):
            anim.write_cast(file_bytes(self.cast))
            anim.compare(golden, "txt")

    def test_a_growing_recording_takes_its_largest_size_when_read_twice(self):
        grow = (b'{"version": 2, "width": 10, "height": 3}\n[0.0, "o", "small"]\n'
                b'[1.0, "r", "20x5"]\n[1.0, "o", "\\u001b[5;12Hcorner"]\n[2.0, "r", "12x4"]\n')
        path = os.path.join(self.dir.name, "grow.cast")
        with open(path, "wb") as f:
            f.write(grow)
        whole = cellshot.render_cast(path)
        self.assertEqual(decode_png(whole)[:2], picture_size(20, 5))
        with cellshot.Animation() as anim:
            anim.scan_cast(grow[:30])
            anim.scan_cast(grow[30:])
            anim.write_cast(grow)
            self.assertEqual(anim.finish(), whole)
            self.assertEqual(anim.warning, "")
        with cellshot.Animation() as anim:  # read once, as from a pipe
            anim.write_cast(grow)
            self.assertEqual(decode_png(anim.finish())[:2], picture_size(10, 3))
            self.assertEqual(anim.warning, "recording line 3: the terminal grew to 20x5; "
                                           "frames are cut to the first size, 10x3")
            with self.assertRaises(cellshot.Error):
                anim.scan_cast(grow)

    def test_write_cast_in_pieces_equals_the_file(self):
        with cellshot.Animation() as anim:
            for i in range(0, len(SMALL_CAST), 7):
                anim.write_cast(SMALL_CAST[i:i + 7])
            self.assertEqual(anim.finish(), cellshot.render_cast(self.cast))


if __name__ == "__main__":
    unittest.main()
