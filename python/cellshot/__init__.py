"""Pictures of terminal output: ANSI text or a live tmux pane to PNG.

A thin layer over the C library libcellshot, through ctypes::

    import cellshot
    png = cellshot.render("\\x1b[1;32mOK\\x1b[0m done\\n", title="build")
    cellshot.render_file("listing.png", subprocess.check_output(["ls", "--color=always"]))
    shot = cellshot.render_tmux("main", last_rows=20)   # shot.png, shot.cols, ...

Text is ``str`` (encoded as UTF-8) or bytes. Sizes of 0 let the library
choose: the grid fits the text (80 x 24 for short texts, at most 240 x 120),
the font is 14 pixels high. A failed call raises :class:`Error` with the
library's message.

The library keeps its error text and its font process-wide, so every call
here holds one module-level lock from the call until its error text has been
read: the functions are safe to use from several threads at once (one
picture is made at a time).

The library is looked for, in this order: the path in the environment
variable ``CELLSHOT_LIBRARY``; ``libcellshot.so.0`` (or ``libcellshot.so``)
beside this file; the system's dynamic loader (``libcellshot.so.0``, then
:func:`ctypes.util.find_library`). It is loaded on the first call.
"""

import ctypes
import ctypes.util
import operator
import os
import threading
from typing import NamedTuple, Optional, Union

__all__ = ["Error", "TmuxPicture", "render", "render_file", "render_tmux"]
__version__ = "0.1.0"

LIBRARY_ENV = "CELLSHOT_LIBRARY"
_SONAME = "libcellshot.so.0"
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1

Text = Union[str, bytes, bytearray, memoryview]
StrOrBytes = Union[str, bytes]


class Error(Exception):
    """A call into libcellshot failed; the message is the library's own."""


class TmuxPicture(NamedTuple):
    """A picture of a tmux pane: the PNG and the sizes it was drawn at."""

    png: bytes
    cols: int    # grid width in cells
    rows: int    # grid height in cells
    width: int   # image width in pixels
    height: int  # image height in pixels


_lock = threading.Lock()
_lib = None


def _candidates():
    """Where to look for the library, as (name or path, how it was found)."""
    here = os.path.dirname(os.path.abspath(__file__))
    for name in (_SONAME, "libcellshot.so"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path, "beside the module"
    yield _SONAME, "the system loader"
    found = ctypes.util.find_library("cellshot")
    if found and found != _SONAME:
        yield found, "the system loader"


def _open_library():
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as exc:
            raise Error("cannot load %s (from %s): %s" % (explicit, LIBRARY_ENV, exc)) from None
    failures = []
    for name, how in _candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as exc:
            failures.append("%s (%s): %s" % (name, how, exc))
    raise Error("cannot find libcellshot; set %s to its path. Tried: %s"
                % (LIBRARY_ENV, "; ".join(failures)))


def _declare(lib):
    i32, text, buffer = ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p
    out_i32, out_buffer = ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_void_p)
    signatures = {
        "cellshot_render_mem": (i32, [text, i32, i32, i32, text, i32, out_buffer, out_i32]),
        "cellshot_render_file": (i32, [text, i32, i32, i32, text, i32, text]),
        "cellshot_render_tmux_mem": (i32, [text, i32, i32, i32, out_buffer, out_i32,
                                           out_i32, out_i32, out_i32, out_i32]),
        "cellshot_last_error": (ctypes.c_char_p, []),
        "cellshot_free_mem": (None, [buffer]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _library():
    """The loaded library; called with the lock held."""
    global _lib
    if _lib is None:
        _lib = _declare(_open_library())
    return _lib


def _failure(lib):
    return Error(lib.cellshot_last_error().decode("utf-8", "replace"))


def _text_bytes(text):
    """The text as bytes for the library. NUL bytes, which a terminal
    ignores, are dropped: the library would end the text at the first one."""
    if isinstance(text, str):
        data = text.encode("utf-8")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError("text must be str or bytes, not %s" % type(text).__name__)
    return data.replace(b"\0", b"")


def _name_bytes(value, what, allow_none=False):
    """A title, session name or path as a zero-terminated string."""
    if value is None and allow_none:
        return None
    if isinstance(value, str):
        data = value.encode("utf-8")
    elif isinstance(value, bytes):
        data = value
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(value).__name__))
    if b"\0" in data:
        raise ValueError("%s contains a NUL byte" % what)
    return data


def _int32(value):
    """An integer argument, held within the C int32 range: the library reads
    anything at or below 0 as "choose", and limits large values itself."""
    return max(_INT32_MIN, min(_INT32_MAX, operator.index(value)))


def render(text: Text, cols: int = 0, rows: int = 0, font_size: int = 0,
           title: Optional[StrOrBytes] = None, titlebar: bool = True) -> bytes:
    """Render ANSI text to PNG bytes.

    ``cols`` and ``rows`` are the grid size in cells (0: fit the text; at
    most 500), ``font_size`` the font's pixel height (0: 14; 8 to 96),
    ``title`` the title-bar text (None: "Terminal"), ``titlebar`` whether to
    draw the title bar. Raises :class:`Error` when the library fails.
    """
    args = (_text_bytes(text), _int32(cols), _int32(rows), _int32(font_size),
            _name_bytes(title, "title", allow_none=True), int(bool(titlebar)))
    png, length = ctypes.c_void_p(), ctypes.c_int32()
    with _lock:
        lib = _library()
        if not lib.cellshot_render_mem(*args, ctypes.byref(png), ctypes.byref(length)):
            raise _failure(lib)
        try:
            return ctypes.string_at(png, length.value)
        finally:
            lib.cellshot_free_mem(png)


def render_file(path: Union[StrOrBytes, "os.PathLike"], text: Text, cols: int = 0,
                rows: int = 0, font_size: int = 0, title: Optional[StrOrBytes] = None,
                titlebar: bool = True) -> None:
    """Render ANSI text and write the PNG to ``path``, creating or replacing
    the file. The other arguments are those of :func:`render`."""
    args = (_text_bytes(text), _int32(cols), _int32(rows), _int32(font_size),
            _name_bytes(title, "title", allow_none=True), int(bool(titlebar)),
            _name_bytes(os.fsencode(path), "path"))
    with _lock:
        lib = _library()
        if not lib.cellshot_render_file(*args):
            raise _failure(lib)


def render_tmux(session: StrOrBytes, last_rows: int = 0, font_size: int = 0,
                titlebar: bool = True) -> TmuxPicture:
    """Take a picture of what the tmux pane ``session`` (any tmux target)
    shows now.

    ``last_rows`` of 1 or more keeps only the bottom of the pane, on a grid
    of that many rows; 0 shows the whole pane. Runs ``tmux`` (found on PATH)
    and waits for it. Returns the PNG with the grid and image sizes; raises
    :class:`Error` when the session cannot be captured.
    """
    args = (_name_bytes(session, "session"), _int32(last_rows), _int32(font_size),
            int(bool(titlebar)))
    png, length = ctypes.c_void_p(), ctypes.c_int32()
    cols, rows, width, height = (ctypes.c_int32() for _ in range(4))
    with _lock:
        lib = _library()
        if not lib.cellshot_render_tmux_mem(*args, ctypes.byref(png), ctypes.byref(length),
                                            ctypes.byref(cols), ctypes.byref(rows),
                                            ctypes.byref(width), ctypes.byref(height)):
            raise _failure(lib)
        try:
            data = ctypes.string_at(png, length.value)
        finally:
            lib.cellshot_free_mem(png)
    return TmuxPicture(data, cols.value, rows.value, width.value, height.value)
