"""Pictures of terminal output: ANSI text or a live tmux pane to PNG (or SVG),
and recordings (asciicast) to animated PNG or WebP.

A thin layer over the C library libcellshot, through ctypes::

    import cellshot
    png = cellshot.render("\\x1b[1;32mOK\\x1b[0m done\\n", title="build")
    cellshot.render_file("listing.png", subprocess.check_output(["ls", "--color=always"]))
    shot = cellshot.render_tmux("main", last_rows=20)   # shot.png, shot.cols, ...

    with cellshot.Terminal(cols=80, title="build") as term:
        for chunk in output_chunks:           # bytes in any number of pieces
            term.write(chunk)
        term.save("build.png")                # or term.picture() for the bytes

    apng = cellshot.render_cast("demo.cast", speed=2, idle_limit=1.5)
    webp = cellshot.render_cast("demo.cast", format="webp")
    still = cellshot.render_cast("demo.cast", at=3.5)       # the PNG of that moment

    with cellshot.Animation(format="webp") as anim:  # frames of a Terminal
        anim.frame(term, 0.5)                 # what term shows now, for 0.5 s
        anim.save("build.webp")               # or anim.finish() for the bytes

Text is ``str`` (encoded as UTF-8) or bytes. :func:`render`,
:func:`render_file`, :class:`Terminal` and :class:`Animation` take the
library's option keys as keyword arguments, and draw with the terminal
emulation unless ``emulation="classic"``. A failed call raises
:class:`Error` with the library's message.

:func:`render_tmux` calls a classic function whose error text is
process-wide, so it holds one module-level lock from the call until its
error text has been read: it is safe to use from several threads at once,
but makes one picture at a time. :func:`render` and :func:`render_file` use
a terminal object of their own and take no lock.

A :class:`Terminal` is an object of the library's own, with its own error
text, so it takes no module lock, and the C calls run without the GIL:
terminals on different threads make their pictures at the same time. Each
terminal has a lock of its own, so one shared by several threads stays whole,
its calls taking turns.

The library is looked for, in this order: the path in the environment
variable ``CELLSHOT_LIBRARY``; ``libcellshot.so.0`` (or ``libcellshot.so``)
beside this file; the system's dynamic loader (``libcellshot.so.0``, then
:func:`ctypes.util.find_library`). It is loaded on the first call.
"""

import ctypes
import ctypes.util
import operator
import os
import stat
import threading
from typing import NamedTuple, Optional, Union

__all__ = ["Animation", "Comparison", "Error", "Format", "Terminal", "TmuxPicture", "formats", "render",
           "render_cast", "render_file", "render_tmux", "theme_names", "Pty", "Script", "Session", "CURSOR_ROW", "write_file",
           "init", "remove_temporary_files"]
__version__ = "0.1.0"

LIBRARY_ENV = "CELLSHOT_LIBRARY"
_SONAME = "libcellshot.so.0"
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1

Text = Union[str, bytes, bytearray, memoryview]
OptionValue = Union[str, bytes, bool, int]
StrOrBytes = Union[str, bytes]


class Error(Exception):
    """A call into libcellshot failed; the message is the library's own."""


class Comparison(NamedTuple):
    """What :meth:`Terminal.compare` found."""

    equal: bool      # the golden picture is the terminal's
    cells: int       # cells that differ
    first_row: int   # the first differing cell, 0-based from the picture's
    first_col: int   # top row; -1 when no cell differs


class _CComparison(ctypes.Structure):
    _fields_ = [("equal", ctypes.c_int), ("cells", ctypes.c_size_t), ("first_row", ctypes.c_int32),
                ("first_col", ctypes.c_int32)]


class TmuxPicture(NamedTuple):
    """A picture of a tmux pane: the PNG and the sizes it was drawn at."""

    png: bytes
    cols: int    # grid width in cells
    rows: int    # grid height in cells
    width: int   # image width in pixels
    height: int  # image height in pixels


class Format(NamedTuple):
    """An output format of the library's table: a value of ``format``."""

    name: str                 # the value of the format option: "png"
    extensions: tuple         # file name endings that mean it, the usual one first: (".png",)
    title: str                # how a sentence names its data: "PNG"
    summary: str              # what a picture in it is
    animated: bool            # animations can be made in it
    text: bool                # its bytes are text, not binary picture data


class _FormatStruct(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("extensions", ctypes.c_char_p), ("title", ctypes.c_char_p),
                ("summary", ctypes.c_char_p), ("animated", ctypes.c_int), ("text", ctypes.c_int)]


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
            return ctypes.CDLL(explicit, use_errno=True)
        except OSError as exc:
            raise Error("cannot load %s (from %s): %s" % (explicit, LIBRARY_ENV, exc)) from None
    failures = []
    for name, how in _candidates():
        try:
            return ctypes.CDLL(name, use_errno=True)
        except OSError as exc:
            failures.append("%s (%s): %s" % (name, how, exc))
    raise Error("cannot find libcellshot; set %s to its path. Tried: %s"
                % (LIBRARY_ENV, "; ".join(failures)))


def _declare(lib):
    # Pointers are c_void_p and lengths c_size_t, never the default int, so
    # that neither is cut to 32 bits on the way in or out.
    i32, text, buffer = ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p
    out_i32, out_buffer = ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_void_p)
    size, out_size, handle = ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p
    signatures = {
        "cellshot_render_mem": (i32, [text, i32, i32, i32, text, i32, out_buffer, out_i32]),
        "cellshot_render_file": (i32, [text, i32, i32, i32, text, i32, text]),
        "cellshot_render_tmux_mem": (i32, [text, i32, i32, i32, out_buffer, out_i32,
                                           out_i32, out_i32, out_i32, out_i32]),
        "cellshot_last_error": (ctypes.c_char_p, []),
        "cellshot_free_mem": (None, [buffer]),
        "cellshot_options_new": (handle, []),
        "cellshot_options_free": (None, [handle]),
        "cellshot_options_set": (ctypes.c_int, [handle, text, text]),
        "cellshot_options_error": (ctypes.c_char_p, [handle]),
        "cellshot_term_new": (handle, [handle]),
        "cellshot_term_free": (None, [handle]),
        "cellshot_term_write": (ctypes.c_int, [handle, buffer, size]),
        "cellshot_term_picture": (ctypes.c_int, [handle, out_buffer, out_size]),
        "cellshot_term_picture_file": (ctypes.c_int, [handle, text]),
        "cellshot_term_error": (ctypes.c_char_p, [handle]),
        "cellshot_term_reply": (size, [handle, buffer, size]),
        "cellshot_term_key": (size, [handle, text, buffer, size]),
        "cellshot_term_warning": (ctypes.c_char_p, [handle]),
        "cellshot_term_resize": (ctypes.c_int, [handle, i32, i32]),
        "cellshot_term_size": (ctypes.c_int, [handle, out_i32, out_i32]),
        "cellshot_term_write_tmux": (ctypes.c_int, [handle, text, i32]),
        "cellshot_theme_name": (ctypes.c_char_p, [size]),
        "cellshot_term_compare": (ctypes.c_int, [handle, text, buffer, size, text,
                                                 ctypes.POINTER(_CComparison)]),
        "cellshot_anim_compare": (ctypes.c_int, [handle, text, buffer, size, text,
                                                 ctypes.POINTER(_CComparison)]),
        "cellshot_term_fitted_cols": (i32, [handle]),
        "cellshot_term_pump": (ctypes.c_long, [handle, handle, i32]),
        "cellshot_term_screen_matches": (ctypes.c_int, [handle, text, i32]),
        "cellshot_pty_new": (handle, []),
        "cellshot_pty_free": (None, [handle]),
        "cellshot_pty_spawn": (ctypes.c_int, [handle, ctypes.POINTER(text), i32, i32, text,
                                              ctypes.POINTER(text)]),
        "cellshot_pty_exec_errno": (ctypes.c_int, [handle]),
        "cellshot_pty_read": (ctypes.c_long, [handle, buffer, size, i32]),
        "cellshot_pty_type": (ctypes.c_int, [handle, buffer, size]),
        "cellshot_pty_resize": (ctypes.c_int, [handle, i32, i32]),
        "cellshot_pty_state": (ctypes.c_int, [handle]),
        "cellshot_pty_end": (ctypes.c_int, [handle, i32]),
        "cellshot_pty_end_group": (ctypes.c_int, [handle]),
        "cellshot_pty_exit_code": (ctypes.c_int, [handle]),
        "cellshot_pty_error": (ctypes.c_char_p, [handle]),
        "cellshot_script_new": (handle, [handle]),
        "cellshot_script_free": (None, [handle]),
        "cellshot_script_read": (ctypes.c_int, [handle, buffer, size, text]),
        "cellshot_script_run": (ctypes.c_int, [handle]),
        "cellshot_script_error": (ctypes.c_char_p, [handle]),
        "cellshot_script_stop": (None, [handle]),
        "cellshot_init": (i32, []),
        "cellshot_cleanup": (None, []),
        "cellshot_write_file": (ctypes.c_int, [text, buffer, size]),
        "cellshot_remove_temporary_files": (None, []),
        "cellshot_anim_new": (handle, [handle]),
        "cellshot_anim_free": (None, [handle]),
        "cellshot_anim_frame": (ctypes.c_int, [handle, handle, ctypes.c_double]),
        "cellshot_anim_write_cast": (ctypes.c_int, [handle, buffer, size]),
        "cellshot_anim_scan_cast": (ctypes.c_int, [handle, buffer, size]),
        "cellshot_anim_finish": (ctypes.c_int, [handle, out_buffer, out_size]),
        "cellshot_anim_finish_file": (ctypes.c_int, [handle, text]),
        "cellshot_anim_error": (ctypes.c_char_p, [handle]),
        "cellshot_anim_warning": (ctypes.c_char_p, [handle]),
        "cellshot_format_at": (ctypes.POINTER(_FormatStruct), [size]),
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


def _library_unlocked():
    """The loaded library, taking the lock only to load it: once it is
    loaded, :class:`Terminal` calls never wait for the classic functions."""
    lib = _lib
    if lib is None:
        with _lock:
            lib = _library()
    return lib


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


def render(text: Text, **options: OptionValue) -> bytes:
    """The picture of ANSI text, as bytes: a PNG unless ``format`` names
    another of :func:`formats`.

    The options are the library's keys, as for :class:`Terminal`: by default
    the text goes through the terminal emulation, as the tool's pictures do
    (a width fitted to the widest line, every line that scrolled off, wide
    characters and emoji from the installed fonts); ``emulation="classic"``
    gives the pictures of the library's classic functions. A value of None
    leaves its key at the default. NUL bytes are dropped (the classic
    emulation would end the text at the first). Raises :class:`Error` when
    the library refuses a key or fails.
    """
    data = _text_bytes(text)
    with Terminal(**options) as term:
        term.write(data)
        return term.picture()


def _format_of_path(path):
    """The format an output path's extension names, as the tool reads it:
    from the library's table; None for no known extension."""
    name = os.fsdecode(path).lower()  # shot.PNG is a PNG
    for format in formats():
        for extension in format.extensions:
            if len(name) > len(extension) and name.endswith(extension):
                return format.name
    return None


def render_file(path: Union[StrOrBytes, "os.PathLike"], text: Text, **options: OptionValue) -> None:
    """Write the picture of ANSI text to ``path``, creating or replacing the
    file. The options are those of :func:`render`; unless ``format`` is
    given, the path's extension names it as the tool reads it (the
    extensions of :func:`formats`; any other: PNG, but .cast is refused)."""
    path = os.fspath(path)
    if options.get("format") is None:
        if os.fsdecode(path).lower().endswith(".cast"):  # a PNG there would pass for a recording
            raise Error("cannot write %s: an asciicast recording is a Script's Output, not render_file's"
                        % os.fsdecode(path))
        options = dict(options, format=_format_of_path(path))
    data = _text_bytes(text)
    with Terminal(**options) as term:
        term.write(data)
        term.save(path)


def theme_names() -> list:
    """The names of the built-in themes, ``classic`` first."""
    lib = _library_unlocked()
    names, index = [], 0
    while True:
        name = lib.cellshot_theme_name(index)
        if name is None:
            return names
        names.append(name.decode("utf-8"))
        index += 1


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


def formats() -> list:
    """The output formats the library writes, in its order (the first,
    "png", is the default): a :class:`Format` each, naming the value of the
    ``format`` option, its file extensions, and whether it animates."""
    lib = _library_unlocked()
    found = []
    while True:
        row = lib.cellshot_format_at(len(found))
        if not row:
            return found
        f = row.contents
        found.append(Format(f.name.decode("utf-8"), tuple(f.extensions.decode("utf-8").split()),
                            f.title.decode("utf-8"), f.summary.decode("utf-8"), bool(f.animated), bool(f.text)))


# Keys that take a fraction, so that a float is theirs to judge.
_FRACTION_KEYS = frozenset(["scale", "speed", "idle_limit", "hold", "at", "from", "to"])


def _option_value(key, value):
    """An option's value as the library's string: bools as 1 or 0, whole
    numbers in decimal, str as UTF-8, and for ``scale``, ``speed``,
    ``idle_limit``, ``hold``, ``at``, ``from`` and ``to`` a float in its shortest decimal form.
    The library judges the value."""
    if isinstance(value, bool):
        return b"1" if value else b"0"
    if isinstance(value, (str, bytes)):
        return _name_bytes(value, "option %s" % key)
    if isinstance(value, float) and key in _FRACTION_KEYS:
        return repr(value).encode("ascii")
    try:
        return str(operator.index(value)).encode("ascii")
    except TypeError:
        raise TypeError("option %s must be str, bytes, bool or int, not %s"
                        % (key, type(value).__name__)) from None


def _write_bytes(data):
    """What write() sends: str as UTF-8, bytes as they are, any other
    bytes-like object copied once. NUL bytes stay; the library decides what
    they mean."""
    if isinstance(data, str):
        return data.encode("utf-8")
    if isinstance(data, bytes):
        return data
    try:
        return memoryview(data).tobytes()
    except TypeError:
        raise TypeError("data must be str or a bytes-like object, not %s"
                        % type(data).__name__) from None


def _new_options(lib, options):
    """The library's options set from keyword arguments; the caller frees
    them. Raises :class:`Error` for a key or value the library refuses."""
    settings = [(_name_bytes(key, "option name"), _option_value(key, value))
                for key, value in options.items() if value is not None]
    opts = lib.cellshot_options_new()
    if not opts:
        raise MemoryError("cannot make options: out of memory")
    try:
        for key, value in settings:
            if not lib.cellshot_options_set(opts, key, value):
                raise Error(lib.cellshot_options_error(opts).decode("utf-8", "replace"))
    except BaseException:
        lib.cellshot_options_free(opts)
        raise
    return opts


class _Object:
    """One of the library's objects (a terminal, an animation): its handle
    behind a lock of its own, closed once, and its error text.

    A subclass names the object (``_NAME``) and the library's functions that
    free it and read its error text (``_FREE``, ``_ERROR``), and makes its
    handle with :meth:`_make`."""

    _NAME = ""
    _FREE = ""
    _ERROR = ""

    def _make(self, new, options):
        """Sets the handle to ``new`` of options made from ``options``."""
        self._lock = threading.Lock()
        self._handle = None
        lib = self._lib = _library_unlocked()
        opts = _new_options(lib, options)
        try:
            handle = getattr(lib, new)(opts)
        finally:
            lib.cellshot_options_free(opts)
        if not handle:
            raise MemoryError("cannot make %s %s: out of memory"
                              % ("an" if self._NAME[0] in "aeiou" else "a", self._NAME))
        self._handle = handle

    def _call(self, function, *args):
        """Calls the library's ``function`` on the handle and the arguments,
        with the lock held; raises :class:`Error` when it fails."""
        with self._lock:
            handle = self._open_handle()
            if not getattr(self._lib, function)(handle, *args):
                raise self._failure(handle)

    def _call_for_bytes(self, function):
        """The buffer that ``function`` gives (out, length), as bytes."""
        out, length = ctypes.c_void_p(), ctypes.c_size_t()
        self._call(function, ctypes.byref(out), ctypes.byref(length))
        try:
            return ctypes.string_at(out, length.value)
        finally:
            self._lib.cellshot_free_mem(out)

    def close(self) -> None:
        """Release the library's object. Closing again does nothing."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle:
                getattr(self._lib, self._FREE)(handle)

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has released the object."""
        return self._handle is None

    def __enter__(self):
        with self._lock:
            self._open_handle()
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __del__(self):
        # _make may have failed before the handle or the lock existed.
        if getattr(self, "_handle", None):
            self.close()

    def _open_handle(self):
        """The library's handle; called with the object's lock held."""
        if self._handle is None:
            raise ValueError("%s is closed" % self._NAME)
        return self._handle

    def _failure(self, handle):
        """The object's error text, read before its lock is let go."""
        return Error(getattr(self._lib, self._ERROR)(handle).decode("utf-8", "replace"))


class Terminal(_Object):
    """A terminal that takes output in any number of pieces and gives a
    picture of what it shows at any moment.

    The bytes go through an xterm-compatible terminal; the picture shows
    every line that scrolled off, then the screen. Options are keyword
    arguments named after the library's keys: ``cols`` (0, the default: fit
    the widest line, 80 when narrower than 20; at most 500), ``rows`` (0:
    24), ``view`` ("all" or
    "screen"), ``scrollback`` (lines kept, default 10000), ``format``
    (the name of one of :func:`formats`; "png" by default), ``font_size``
    (0: 14; 8 to 96),
    ``font`` (font files or installed families, comma-separated, primary
    first), ``title`` (str or bytes; "": the title the program set, else
    "Terminal"), ``titlebar`` (bool), ``theme`` (a name from the library's
    list, or a kitty theme file), ``emulation`` ("terminal", the default, or
    "classic": the rules of the library's classic functions, where the text
    ends at its first NUL byte), ``bold_bright`` (bool: bold text in colours
    0 to 7 drawn in 8 to 15; True by default) and ``threads`` (threads the
    encoder may use, 1 to 8; 0: one per core). A value of None leaves its
    key at the default.

    The looks of the terminal emulation's pictures (the classic emulation
    ignores them): ``scale`` (1 to 4, a float or a str such as "1.5": every
    length of the picture grows by it), ``padding`` (pixels around the text
    at 1x: an int for every side, or "X,Y"; default "16,12"), ``margin``
    (pixels of background around the window; 0, or 32 with a shadow),
    ``radius`` (rounded corners, 0 to 64), ``shadow`` (bool: a soft shadow
    below the window), ``background`` (outside the window: "transparent",
    the default, or "#rrggbb") and ``cursor`` ("none", "block", "bar" or
    "underline", drawn where the cursor ended when it is visible).
    Every keyword goes to the library as it is, so a key or value it does not
    take raises :class:`Error` with the library's message naming the key.

    Close the terminal with :meth:`close`, or use it as a context manager;
    any call after that raises ValueError.
    """

    _NAME, _FREE, _ERROR = "terminal", "cellshot_term_free", "cellshot_term_error"

    def __init__(self, **options: OptionValue):
        self._make("cellshot_term_new", options)

    def write(self, data: Text) -> None:
        """Feed output to the terminal: str (sent as UTF-8) or any bytes-like
        object. Pieces may be split anywhere; the picture is the same as for
        one write of everything."""
        data = _write_bytes(data)
        self._call("cellshot_term_write", data, len(data))

    def reply(self) -> bytes:
        """What the terminal answers the program's queries with (its
        attributes, the cursor's position, its colours), taken out of the
        terminal: a host running the program on a pseudo-terminal writes
        these bytes to it. b"" when there is nothing to answer."""
        chunks = []
        buf = ctypes.create_string_buffer(4096)
        with self._lock:
            handle = self._open_handle()
            while True:
                n = self._lib.cellshot_term_reply(handle, buf, len(buf))
                if n == 0:
                    break
                chunks.append(buf.raw[:n])
        return b"".join(chunks)

    def write_tmux(self, session: StrOrBytes, last_rows: int = 0) -> None:
        """Write what the tmux pane ``session`` (any tmux target) shows now
        into this terminal, which must hold nothing yet: it takes the pane's
        size, or with ``last_rows`` of 1 or more exactly the pane's bottom
        rows. Runs ``tmux`` from PATH and waits for it."""
        self._call("cellshot_term_write_tmux", _name_bytes(session, "session"), _int32(last_rows))

    def compare(self, golden: Text, format: str,
                diff_path: Optional[Union[StrOrBytes, "os.PathLike"]] = None) -> Comparison:
        """Compare the terminal's picture with a golden one made before:
        ``golden`` is its bytes in ``format``, "txt" (the cells' text),
        "ansi" (text, attributes and colours) or "png" (the pixels). With
        ``diff_path``, a PNG of the picture with the differing cells framed
        is written there when they differ."""
        data = _write_bytes(golden)
        diff = None if diff_path is None else _name_bytes(os.fsencode(diff_path), "path")
        result = _CComparison()
        self._call("cellshot_term_compare", _name_bytes(format, "format"), data, len(data), diff,
                   ctypes.byref(result))
        return Comparison(bool(result.equal), result.cells, result.first_row, result.first_col)

    @property
    def fitted_cols(self) -> int:
        """The width ``cols=0`` fits what was written so far to: the widest
        line in cells, 80 when that is narrower than 20 (0 when classic)."""
        with self._lock:
            return self._lib.cellshot_term_fitted_cols(self._open_handle())

    def pump(self, pty: "Pty", timeout_ms: int = -1) -> int:
        """Read what the program on ``pty`` writes (waiting at most
        ``timeout_ms`` ms; negative: as long as it takes) into this terminal,
        and send the program the terminal's replies. Returns the bytes fed,
        0 when none came, -1 once the run is over."""
        with self._lock, pty._lock:
            handle = self._open_handle()
            n = self._lib.cellshot_term_pump(handle, pty._open_handle(), _int32(timeout_ms))
            if n == -2:
                raise self._failure(handle)
        return n

    def screen_matches(self, regex: StrOrBytes, row: int = -1) -> bool:
        """Whether a row the terminal shows now matches ``regex`` (POSIX
        extended), each row matched on its own: ``row`` -1 tries every row,
        :data:`CURSOR_ROW` the cursor's, 0 or more that row of the screen.
        Raises :class:`Error` for an expression the library refuses."""
        pattern = _name_bytes(regex, "regex")
        with self._lock:
            handle = self._open_handle()
            found = self._lib.cellshot_term_screen_matches(handle, pattern, _int32(row))
            if found < 0:
                raise self._failure(handle)
        return found == 1

    def resize(self, cols: int, rows: int) -> None:
        """Give the terminal a new size (1 to 500 each), as a window resized
        by its user: the text is kept and later pictures have the new size.
        A classic terminal cannot be resized (:class:`Error`)."""
        self._call("cellshot_term_resize", _int32(cols), _int32(rows))

    def key(self, name: StrOrBytes) -> bytes:
        """The bytes this terminal sends for a key in its current modes: one
        character, "Enter", "Tab", "Esc", "Space", "BS", "Up", "Down",
        "Left", "Right", "Home", "End", "PgUp", "PgDn", "Insert", "Delete",
        "F1" to "F12", or "C-x" for a control key. Raises ValueError for a
        name the library does not know."""
        data = _name_bytes(name, "key")
        buf = ctypes.create_string_buffer(16)
        with self._lock:
            n = self._lib.cellshot_term_key(self._open_handle(), data, buf, len(buf))
        if n == 0 or n > len(buf):
            raise ValueError("unknown key %r" % (name,))
        return buf.raw[:n]

    @property
    def warning(self) -> str:
        """What the picture may not show that was written ("" when nothing):
        lines that wrapped, or left the scrollback."""
        with self._lock:
            text = self._lib.cellshot_term_warning(self._open_handle())
        return text.decode("utf-8", "replace")

    def picture(self) -> bytes:
        """A picture of what has been written so far, in the terminal's
        format: PNG bytes by default, text for a text format of
        :func:`formats`."""
        return self._call_for_bytes("cellshot_term_picture")

    def save(self, path: Union[StrOrBytes, "os.PathLike"]) -> None:
        """Write the picture of what has been written so far to ``path`` in
        the terminal's format (PNG by default), creating or replacing the
        file."""
        self._call("cellshot_term_picture_file", _name_bytes(os.fsencode(path), "path"))



CURSOR_ROW = -2  # Terminal.screen_matches: the cursor's row


class Script(_Object):
    """A scripted session (the tool's tape format: Output, Set, Type, Enter,
    Wait, Sleep, ...), with the library's option keys as keyword arguments,
    which its Set lines change. :meth:`read` the text, then :meth:`run` it:
    it runs on a pseudo-terminal and writes the outputs its lines name.
    A mistake raises :class:`Error` naming the line."""

    _NAME, _FREE, _ERROR = "script", "cellshot_script_free", "cellshot_script_error"

    def __init__(self, **options: OptionValue):
        self._make("cellshot_script_new", options)

    def read(self, text: Text, name: Optional[StrOrBytes] = None) -> None:
        """Read the script's text; ``name`` (None: "script") starts its
        messages."""
        data = _write_bytes(text)
        self._call("cellshot_script_read", data, len(data), _name_bytes(name, "name", allow_none=True))

    def run(self) -> None:
        """Run the script that was read and write its outputs."""
        self._call("cellshot_script_run")

    def stop(self) -> None:
        """From another thread: make a :meth:`run` under way end at once
        (the program's whole process group ended, nothing written); it then
        raises :class:`Error` "stopped by a signal"."""
        handle = self._handle  # not the lock: run holds it
        if handle:
            self._lib.cellshot_script_stop(handle)


class Pty:
    """A program run on a pseudo-terminal of its own, to feed a
    :class:`Terminal` with :meth:`Terminal.pump` and type into with
    :meth:`type`. Close it with :meth:`close` (which ends the run as
    ``end(0)`` does), or use it as a context manager."""

    RUNNING, EXITED, CLOSED = 0, 1, 2  # what :attr:`state` says

    def __init__(self):
        self._lock = threading.Lock()
        self._handle = None
        lib = self._lib = _library_unlocked()
        handle = lib.cellshot_pty_new()
        if not handle:
            raise MemoryError("cannot make a pty: out of memory")
        self._handle = handle

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("pty is closed")
        return self._handle

    def _failure(self, handle):
        return Error(self._lib.cellshot_pty_error(handle).decode("utf-8", "replace"))

    @staticmethod
    def _strings(items, what):
        data = [_name_bytes(item, what) for item in items]
        array = (ctypes.c_char_p * (len(data) + 1))(*data, None)
        return array

    def spawn(self, argv, cols: int = 80, rows: int = 24, term: Optional[StrOrBytes] = None,
              env=None) -> None:
        """Start ``argv`` (its first item looked up on PATH) on a new
        pseudo-terminal of ``cols`` x ``rows``, with TERM set to ``term``
        (None: xterm-256color) and the "NAME=value" items of ``env`` added to
        this process's environment. Raises :class:`Error` with the reason;
        :attr:`exec_errno` then says why the command could not run."""
        args = self._strings(list(argv), "argument")
        extra = self._strings(list(env), "environment entry") if env else None
        with self._lock:
            handle = self._open_handle()
            if not self._lib.cellshot_pty_spawn(handle, args, _int32(cols), _int32(rows),
                                                _name_bytes(term, "term", allow_none=True), extra):
                raise self._failure(handle)

    @property
    def exec_errno(self) -> int:
        """Why :meth:`spawn` could not run the command (an errno value), or 0."""
        with self._lock:
            return self._lib.cellshot_pty_exec_errno(self._open_handle())

    def read(self, timeout_ms: int = -1, size: int = 65536) -> Optional[bytes]:
        """What the program wrote, waiting at most ``timeout_ms`` ms
        (negative: as long as it takes): b"" when nothing came, None once
        the run is over."""
        buf = ctypes.create_string_buffer(max(1, size))
        with self._lock:
            handle = self._open_handle()
            n = self._lib.cellshot_pty_read(handle, buf, len(buf), _int32(timeout_ms))
            if n < 0:
                if self._lib.cellshot_pty_error(handle):
                    raise self._failure(handle)
                return None
        return buf.raw[:n]

    def type(self, data: Text) -> None:
        """Type bytes into the program (str as UTF-8), written as it reads
        them; :meth:`Terminal.key` gives the bytes of named keys."""
        data = _write_bytes(data)
        with self._lock:
            handle = self._open_handle()
            if not self._lib.cellshot_pty_type(handle, data, len(data)):
                raise self._failure(handle)

    def resize(self, cols: int, rows: int) -> None:
        """A new size for the pseudo-terminal; the program gets SIGWINCH."""
        with self._lock:
            handle = self._open_handle()
            if not self._lib.cellshot_pty_resize(handle, _int32(cols), _int32(rows)):
                raise self._failure(handle)

    @property
    def state(self) -> int:
        """:attr:`RUNNING`, :attr:`EXITED` or :attr:`CLOSED` (the program let
        go of the terminal but runs)."""
        with self._lock:
            return self._lib.cellshot_pty_state(self._open_handle())

    def end(self, wait_ms: int = 0) -> int:
        """End the run: ``wait_ms`` for the program to exit by itself, then
        SIGHUP, SIGTERM and SIGKILL in turn. Returns the last signal it
        needed, or 0."""
        with self._lock:
            return self._lib.cellshot_pty_end(self._open_handle(), _int32(wait_ms))

    def end_group(self) -> int:
        """The same ladder of signals to the program's whole process group,
        waited through until none of it is left."""
        with self._lock:
            return self._lib.cellshot_pty_end_group(self._open_handle())

    @property
    def exit_code(self) -> int:
        """The program's exit code once it ended (128 + N for signal N); -1
        before."""
        with self._lock:
            return self._lib.cellshot_pty_exit_code(self._open_handle())

    def close(self) -> None:
        with self._lock:
            handle, self._handle = self._handle, None
            if handle:
                self._lib.cellshot_pty_free(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()


# The keys of Session.key as session scripts name them, to the names
# Terminal.key knows; one character, and the library's own names, pass as
# they are.
_SCRIPT_KEYS = {"Backspace": "BS", "Escape": "Esc", "PageUp": "PgUp", "PageDown": "PgDn"}
# What the default shell keeps of the environment: where and who the user
# is and the locale, so that pictures do not depend on anyone's settings.
_KEPT_ENVIRONMENT = ("PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "TZ", "LANG")


class Session:
    """A program typed into as a person would, on a pseudo-terminal of its
    own, pictured and recorded step by step: the steps of a session script,
    from Python::

        with cellshot.Session(theme="dracula", cols=60, rows=10) as s:
            s.record("demo.webp")              # an animation of what follows
            s.type("echo hello")
            s.key("Enter")
            s.wait(r"^hello$")
            s.screenshot("hello.png")          # or s.screenshot() for the bytes

    ``command`` is None for the default shell (``bash --noprofile --norc``
    with the prompt "$ " and a clean environment, as scripts have it), a
    string run by ``sh -c``, or a list of arguments. The keywords are the
    library's option keys (cols and rows, 80 x 24 by default, size the
    pseudo-terminal), and the session's own ``typing_speed`` (seconds a
    character, 0.05), ``wait_timeout`` (seconds, 15) and ``quit_keys``
    (bytes typed at the end to ask the program to leave, such as
    "\\x1b:q!\\r" for vim, with 2 seconds to go). The program starts
    at once, and typing waits until it has drawn. :meth:`close` (or the end
    of a ``with``) ends it as a closed window does and writes the
    recordings. Built on :class:`Pty`, :class:`Terminal` and
    :class:`Animation`: the same code as the tool's scripts.
    """

    _READY_QUIET, _READY_MAX, _SLICE = 0.1, 3.0, 0.02

    def __init__(self, command=None, typing_speed: float = 0.05, wait_timeout: float = 15.0,
                 quit_keys: Optional[Text] = None, **options: OptionValue):
        import time
        self._time = time
        self.typing_speed = float(typing_speed)
        self.quit_keys = quit_keys
        self.wait_timeout = float(wait_timeout)
        self._options = dict(options)
        self.cols = int(options.get("cols", 0) or 80)
        self.rows = int(options.get("rows", 0) or 24)
        term_options = dict(options, cols=self.cols, rows=self.rows, view="screen", newline="lf")
        term_options.pop("format", None)
        self._term_options = term_options
        self._term_format = "png"
        self._log = bytearray()  # every byte the program wrote, for stills in other formats
        self._fps = int(options.get("fps_cap", 30))
        self._recordings = []  # [Animation, path, the pending frame's start in seconds]
        self._started = time.monotonic()
        self._last_output = None
        self.term = Terminal(**term_options)
        self.pty = Pty()
        try:
            self.pty.spawn(self._argv(command), self.cols, self.rows)
        except Exception:
            self.close()
            raise
        self._wait_until_ready()

    @staticmethod
    def _argv(command):
        if command is None:
            kept = ["%s=%s" % (k, v) for k, v in os.environ.items()
                    if k in _KEPT_ENVIRONMENT or k.startswith("LC_")]
            return (["env", "-i"] + kept + ["TERM=xterm-256color", "COLORTERM=truecolor", "PS1=$ ", "PS2=> ",
                                             "HISTFILE=/dev/null", "bash", "--noprofile", "--norc"])
        if isinstance(command, (str, bytes)):
            return ["sh", "-c", command]
        return list(command)

    def record(self, path: Union[StrOrBytes, "os.PathLike"], **options: OptionValue) -> None:
        """Record what follows as an animation written to ``path`` when the
        session closes, in the format its extension names (png, webp, gif):
        a frame each time the screen changes, on the frame clock of
        ``fps_cap``, the last held for ``hold``. ``options`` are the
        animation's, over the session's."""
        name = os.fsdecode(path)
        format = _format_of_path(name) or "png"
        anim = Animation(**dict(self._options, format=format, **options))
        self._recordings.append([anim, name, self._now()])

    def close(self) -> None:
        """End the program as a closed window ends it (SIGHUP, then SIGTERM
        and SIGKILL), then write the recordings."""
        pty, self.pty = getattr(self, "pty", None), None
        if pty is not None:
            try:
                if getattr(self, "quit_keys", None) and pty.state == Pty.RUNNING:
                    pty.type(self.quit_keys)
                    pty.end(2000)  # two seconds to leave before the hang-up
            finally:
                pty.close()
        recordings, self._recordings = getattr(self, "_recordings", []), []
        try:
            now = self._now()
            for anim, path, frame_at in recordings:
                if now > frame_at:
                    anim.frame(self.term, now - frame_at)
                anim.frame(self.term, float(self._options.get("hold", 1)))
                anim.save(path)
        finally:
            for anim, _, _ in recordings:
                anim.close()
            term, self.term = getattr(self, "term", None), None
            if term is not None:
                term.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    # --- reading what the program prints ---------------------------------------

    def _now(self):
        return self._time.monotonic() - self._started

    def _record_up_to(self, now):
        """The frame of the slot gathered so far, before output of a later
        slot is written: each recording's frame holds all of its slot."""
        slot = 1.0 / self._fps
        start = int(now / slot) * slot
        for recording in self._recordings:
            anim, _, frame_at = recording
            if start > frame_at:
                anim.frame(self.term, start - frame_at)
                recording[2] = start

    def _pump(self, seconds):
        """Read the program's output for at most ``seconds``; False once it is gone."""
        data = self.pty.read(int(max(0.0, seconds) * 1000))
        if data is None:
            self._time.sleep(max(0.0, min(seconds, self._SLICE)))
            return False
        if data:
            self._last_output = self._time.monotonic()
            self._record_up_to(self._now())
            self.term.write(data)
            self._log += data
            answer = self.term.reply()
            if answer:
                self.pty.type(answer)
        return True

    def _gone(self):
        """True once the program is gone and its output read."""
        return self._pump(0) is False

    def _pump_until(self, deadline, done=lambda: False):
        while not done():
            left = deadline - self._time.monotonic()
            if left <= 0:
                return
            self._pump(min(left, self._SLICE))

    def _wait_until_ready(self):
        def drawn():
            return (self._last_output is not None
                    and self._time.monotonic() - self._last_output >= self._READY_QUIET)
        self._pump_until(self._time.monotonic() + self._READY_MAX, drawn)

    # --- the steps ------------------------------------------------------------------

    def type(self, text: Text, speed: Optional[float] = None) -> None:
        """Type the text a character at a time, ``speed`` (or
        ``typing_speed``) seconds apart; a new line is the Enter key."""
        pause = self.typing_speed if speed is None else float(speed)
        chars = text.decode("utf-8", "replace") if isinstance(text, (bytes, bytearray)) else str(text)
        for ch in chars:
            self.pty.type("\r" if ch == "\n" else ch)
            self.sleep(pause)

    def key(self, name: str, count: int = 1, speed: Optional[float] = None) -> None:
        """Press a key ``count`` times: the names of session scripts
        ("Enter", "Tab", "Backspace", "Escape", "Up", "PageDown", "F5",
        "Ctrl+C", "Alt+x"...) or those of :meth:`Terminal.key`."""
        pause = self.typing_speed if speed is None else float(speed)
        alt = name.startswith("Alt+") and len(name) > 4
        base = name[4:] if alt else name
        if base.startswith("Ctrl+") and len(base) == 6:
            base = "C-" + base[5]
        data = (b"\x1b" if alt else b"") + self.term.key(_SCRIPT_KEYS.get(base, base))
        for _ in range(int(count)):
            self.pty.type(data)
            self.sleep(pause)

    def sleep(self, seconds: float) -> None:
        """Let the program run (its output read and recorded) for ``seconds``."""
        self._pump_until(self._time.monotonic() + float(seconds))

    def wait(self, regex: StrOrBytes, line: bool = False, timeout: Optional[float] = None) -> None:
        """Wait until a row of the screen (``line``: the cursor's row)
        matches ``regex``, POSIX extended, as scripts' Wait does. After
        ``timeout`` (or ``wait_timeout``) seconds raises :class:`Error`
        with the pattern and the screen's text."""
        row = CURSOR_ROW if line else -1
        limit = self.wait_timeout if timeout is None else float(timeout)
        deadline = self._time.monotonic() + limit
        ended = []

        def settled():
            # A program that is gone cannot change the screen any more.
            if self.term.screen_matches(regex, row):
                return True
            if not ended and self._gone():
                ended.append(True)
            return bool(ended)

        self._pump_until(deadline, settled)
        if not self.term.screen_matches(regex, row):
            why = ": the program has ended" if ended else " in %g s" % limit
            raise Error("wait%s /%s/ found nothing%s; the screen shows:\n%s"
                        % (" line" if line else "", regex if isinstance(regex, str) else regex.decode(),
                           why, self.text.rstrip("\n")))

    @property
    def text(self) -> str:
        """The screen's rows as text, one line each."""
        return self.screenshot(format="txt").decode("utf-8", "replace")

    def screenshot(self, path: Union[None, StrOrBytes, "os.PathLike"] = None,
                   format: Optional[str] = None) -> Optional[bytes]:
        """A still of the screen now: written to ``path`` (its format from
        its extension, or ``format``), or, without a path, its bytes (PNG
        unless ``format``)."""
        if format is None:
            format = "png" if path is None else _format_of_path(path) or "png"
        if format == self._term_format:
            if path is None:
                return self.term.picture()
            self.term.save(path)
            return None
        # Another format: a terminal of that format is fed every byte the
        # program wrote so far, which draws exactly this screen.
        options = dict(self._term_options, format=format)
        with Terminal(**options) as still:
            still.write(bytes(self._log))
            if path is None:
                return still.picture()
            still.save(path)
        return None


def write_file(path: Union[StrOrBytes, "os.PathLike"], data: Text) -> None:
    """Write ``data`` to ``path`` as the library writes its pictures: into a
    temporary file beside it, renamed over ``path`` once every byte is
    written and the file closed. Raises OSError."""
    data = _write_bytes(data)
    name = _name_bytes(os.fsencode(path), "path")
    lib = _library_unlocked()
    if not lib.cellshot_write_file(name, data, len(data)):
        err = ctypes.get_errno() or 5
        raise OSError(err, os.strerror(err), os.fsdecode(path))


def init() -> None:
    """Prepare the classic functions' font up front (optional)."""
    with _lock:
        lib = _library()
        if not lib.cellshot_init():
            raise _failure(lib)


def remove_temporary_files() -> None:
    """Remove the temporary files of the library's writes under way (their
    calls then fail): for a signal handler that is about to end the process."""
    _library_unlocked().cellshot_remove_temporary_files()


# A recording is read and played in pieces of this size, so that memory does
# not grow with its length.
_CAST_CHUNK_BYTES = 65536

class Animation(_Object):
    """What a terminal shows over time, as an animated PNG (the default) or
    another format of :func:`formats` that animates (``format="webp"``).

    Keyword arguments are the library's keys, as for :class:`Terminal`, and
    those of animations: ``quality`` (WebP: 0 to 100 for lossy; lossless by
    default), and for recordings ``speed`` (how much faster than recorded;
    1), ``idle_limit`` (the longest pause kept, in seconds; by default the
    recording's own limit, else none; 0 keeps every pause), ``hold`` (seconds
    the last frame stays; 1), ``fps_cap`` (frames a second at most; 30) and
    ``at`` (seconds into the animation: :meth:`finish` then gives the still
    picture of that moment, in any format of :func:`formats`).

    Add frames with :meth:`frame` (what a :class:`Terminal` shows now) or
    play a recording with :meth:`write_cast`; then :meth:`finish` or
    :meth:`save`, once. Close it with :meth:`close`, or use it as a context
    manager; any call after that raises ValueError. The C calls run without
    the GIL, and each animation has a lock of its own.
    """

    _NAME, _FREE, _ERROR = "animation", "cellshot_anim_free", "cellshot_anim_error"

    def __init__(self, **options: OptionValue):
        self._make("cellshot_anim_new", options)

    def frame(self, term: Terminal, seconds: float) -> None:
        """Add what ``term`` shows now as the next frame, shown for
        ``seconds`` (0 to 3600; at least 10 ms). A frame equal to the one
        before adds its time to it. The terminal is only read."""
        seconds = float(seconds)
        with self._lock, term._lock:
            handle = self._open_handle()
            term_handle = term._open_handle()
            if not self._lib.cellshot_anim_frame(handle, term_handle, seconds):
                raise self._failure(handle)

    def compare(self, golden: Text, format: str,
                diff_path: Optional[Union[StrOrBytes, "os.PathLike"]] = None) -> Comparison:
        """With ``at``: end the animation and compare the still picture of
        that moment with a golden one, as :meth:`Terminal.compare` does."""
        data = _write_bytes(golden)
        diff = None if diff_path is None else _name_bytes(os.fsencode(diff_path), "path")
        result = _CComparison()
        self._call("cellshot_anim_compare", _name_bytes(format, "format"), data, len(data), diff,
                   ctypes.byref(result))
        return Comparison(bool(result.equal), result.cells, result.first_row, result.first_col)

    def write_cast(self, data: Text) -> None:
        """Play the next piece of an asciicast recording (version 2 or 3),
        split anywhere. A malformed line raises :class:`Error` naming its
        line number, and so does every later call."""
        data = _write_bytes(data)
        self._call("cellshot_anim_write_cast", data, len(data))

    def scan_cast(self, data: Text) -> None:
        """Before :meth:`write_cast`, for a recording that can be read
        twice: look its pieces over for the largest size its header and
        resizes name, so that the canvas is that size and no frame is cut
        (a smaller terminal's frames sit at the top left on the background).
        Without it the canvas is the first frame's, and a terminal that
        grows past it is cut, with a :attr:`warning`."""
        data = _write_bytes(data)
        self._call("cellshot_anim_scan_cast", data, len(data))

    @property
    def warning(self) -> str:
        """What the animation may not show of what it was given ("" when
        nothing): once finished, a recording's last line that was cut off
        (no newline, not JSON), which is left out while every complete event
        before it is played, and frames cut because the terminal grew past
        the canvas."""
        with self._lock:
            text = self._lib.cellshot_anim_warning(self._open_handle())
        return text.decode("utf-8", "replace")

    def finish(self) -> bytes:
        """End the animation and return its bytes (with ``at``: the still
        picture). An animation without a frame raises :class:`Error`."""
        return self._call_for_bytes("cellshot_anim_finish")

    def save(self, path: Union[StrOrBytes, "os.PathLike"]) -> None:
        """End the animation and write it to ``path``, created or replaced
        only once everything is encoded."""
        self._call("cellshot_anim_finish_file", _name_bytes(os.fsencode(path), "path"))



def render_cast(path: Union[StrOrBytes, "os.PathLike"], **options: OptionValue) -> bytes:
    """The animation of the asciicast recording at ``path`` (version 2 or 3;
    other text gives one frame of that text): an animated PNG, or with
    ``format="webp"`` an animated WebP, with ``format="svg"`` an animated
    SVG, or with ``at`` the still picture of
    that moment. The options are those of :class:`Animation`. The file is
    read in pieces, never whole (twice when it is a regular file: first for
    the largest size its resizes name, the canvas). Raises OSError when it cannot be read and
    :class:`Error` when the library fails (a malformed line names its
    number)."""
    with open(path, "rb") as cast, Animation(**options) as anim:
        if stat.S_ISREG(os.fstat(cast.fileno()).st_mode):
            # Read twice: first for the largest size, so no frame is cut.
            for chunk in iter(lambda: cast.read(_CAST_CHUNK_BYTES), b""):
                anim.scan_cast(chunk)
            cast.seek(0)
        while True:
            chunk = cast.read(_CAST_CHUNK_BYTES)
            if not chunk:
                break
            anim.write_cast(chunk)
        return anim.finish()
