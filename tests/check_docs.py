"""The documentation against the code: every default and range the README's
key tables and the tool's --help state is tried on the library and the tool,
every key and option is documented where a reader looks for it, and the
README's list of build packages is the one scripts/deps.sh installs.

    python3 tests/check_docs.py SOURCE_DIR TOOL LIBRARY
"""

import ctypes
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE, TOOL, LIBRARY = sys.argv[1:4]
del sys.argv[1:4]
README = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
MAN = open(os.path.join(SOURCE, "tools", "cellshot.1"), encoding="utf-8").read()
HEADER = open(os.path.join(SOURCE, "include", "cellshot_term.h"), encoding="utf-8").read()
DEPS = open(os.path.join(SOURCE, "scripts", "deps.sh"), encoding="utf-8").read()
HELP = subprocess.run([TOOL, "--help"], capture_output=True, text=True, check=True).stdout

lib = ctypes.CDLL(LIBRARY)
handle = ctypes.c_void_p
lib.cellshot_options_new.restype = handle
lib.cellshot_options_free.argtypes = [handle]
lib.cellshot_options_set.argtypes = [handle, ctypes.c_char_p, ctypes.c_char_p]
lib.cellshot_options_error.restype = ctypes.c_char_p
lib.cellshot_options_error.argtypes = [handle]
lib.cellshot_term_new.restype = handle
lib.cellshot_term_new.argtypes = [handle]
lib.cellshot_term_free.argtypes = [handle]
lib.cellshot_term_write.argtypes = [handle, ctypes.c_char_p, ctypes.c_size_t]
lib.cellshot_term_picture.argtypes = [handle, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
lib.cellshot_free_mem.argtypes = [ctypes.c_void_p]


class Format(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("extensions", ctypes.c_char_p), ("title", ctypes.c_char_p),
                ("summary", ctypes.c_char_p), ("animated", ctypes.c_int), ("text", ctypes.c_int)]


lib.cellshot_format_at.restype = ctypes.POINTER(Format)
lib.cellshot_format_at.argtypes = [ctypes.c_size_t]

TEXT = b"\x1b[1;32mOK\x1b[0m \xe6\x97\xa5\xe6\x9c\xac build\r\n"


def options_error(settings):
    """"" when the library takes every key=value, else its message."""
    opts = lib.cellshot_options_new()
    try:
        for key, value in settings.items():
            if not lib.cellshot_options_set(opts, key.encode(), value.encode()):
                return lib.cellshot_options_error(opts).decode()
        return ""
    finally:
        lib.cellshot_options_free(opts)


def picture(settings):
    opts = lib.cellshot_options_new()
    for key, value in settings.items():
        assert lib.cellshot_options_set(opts, key.encode(), value.encode()), (key, value)
    term = lib.cellshot_term_new(opts)
    lib.cellshot_options_free(opts)
    try:
        lib.cellshot_term_write(term, TEXT, len(TEXT))
        out, n = ctypes.c_void_p(), ctypes.c_size_t()
        assert lib.cellshot_term_picture(term, ctypes.byref(out), ctypes.byref(n))
        data = ctypes.string_at(out, n.value)
        lib.cellshot_free_mem(out)
        return data
    finally:
        lib.cellshot_term_free(term)


def library_keys():
    message = options_error({"no such key": "1"})
    return message.split("the keys are ", 1)[1].split(", ")


def formats():
    names, i = [], 0
    while lib.cellshot_format_at(i):
        names.append(lib.cellshot_format_at(i).contents.name.decode())
        i += 1
    return names


def header_key_entries():
    """(keys, text) of each key described in cellshot_term.h's lists."""
    entries = []
    for line in HEADER.splitlines():
        found = re.match(r" \*   ([a-z_]+(?:, [a-z_]+)*)\s{2,}(.*)", line)
        if found:
            entries.append([found.group(1).split(", "), found.group(2)])
        elif entries and re.match(r" \*\s{10,}\S", line):
            entries[-1][1] += " " + line.strip(" *")
        elif entries and not line.startswith(" *   "):
            entries.append([[], ""])
    return [(keys, " ".join(text.split())) for keys, text in entries if keys]


def key_table_rows():
    """(keys, values) of each row of the README's tables of keys."""
    rows = []
    for table in re.findall(r"^\| key \| values \|.*?\n((?:\|.*\n)+)", README, re.M):
        for line in table.splitlines()[1:]:
            cells = [c.strip() for c in line.strip("|").split(" | ")]
            keys = re.findall(r"`(\w+)`", cells[0])
            if keys and len(cells) > 1:
                rows.append((keys, cells[1]))
    return rows


class Defaults(unittest.TestCase):
    def test_every_default_the_key_tables_state_is_the_librarys(self):
        default = picture({})
        checked = 0
        for keys, values in key_table_rows():
            found = re.search(r"`?(\"\"|[\w#.\-]+)`? \(default\)", values)
            if not found:
                continue
            value = "" if found.group(1) == '""' else found.group(1)
            for key in keys:
                with self.subTest(key=key, value=value):
                    self.assertEqual(options_error({key: value}), "")
                    self.assertEqual(picture({key: value}), default, "%s=%s is not the default" % (key, value))
                    checked += 1
        self.assertGreater(checked, 15)

    def test_every_default_the_header_states_is_the_librarys(self):
        # The key lists of cellshot_term.h: " *   key  text" and the lines
        # after it, up to the next key.
        default = picture({})
        checked = 0
        for keys, text in header_key_entries():
            for key in keys:
                found = re.search(r'(""|"[^"]*"|[\w#.\-]+) \((?:the )?default\)|\(default ([\w.]+)\)', text)
                if key == "rows" or not found:
                    continue  # "cols 0 (the default) ... rows 0 (the default)": checked with cols
                value = (found.group(1) or found.group(2)).strip('"')
                with self.subTest(key=key, value=value):
                    self.assertEqual(options_error({key: value}), "")
                    self.assertEqual(picture({key: value}), default, "%s=%s is not the default" % (key, value))
                    checked += 1
        self.assertGreater(checked, 12)

    def test_the_ranges_the_key_tables_state_are_the_librarys(self):
        checked = 0
        for keys, values in key_table_rows():
            found = re.search(r"\b(\d+)(?: \(default\))? (?:to|–) (\d+)\b", values)
            if not found:
                continue
            lo, hi = int(found.group(1)), int(found.group(2))
            for key in keys:
                with self.subTest(key=key, lo=lo, hi=hi):
                    for value in (lo, hi):
                        self.assertEqual(options_error({key: str(value)}), "", value)
                    # "0: one per core" and the like name a value below the range
                    below = [] if "`%d`:" % (lo - 1) in values or "%d:" % (lo - 1) in values else [lo - 1]
                    for value in below + [hi + 1]:
                        self.assertNotEqual(options_error({key: str(value)}), "", value)
                    checked += 1
        self.assertGreater(checked, 6)

    def test_the_width_fits_the_text_as_documented(self):
        # "the widest line in cells, or 80 when it is narrower than 20"
        self.assertTrue("80 when it is narrower than 20" in README)
        self.assertTrue("80 when narrower than 20" in " ".join(HELP.split()))
        self.assertTrue("80 when narrower than 20" in " ".join(HEADER.replace("\n *", " ").split()))

        def width(text):
            run = subprocess.run([TOOL, "--format", "txt", "-o", "/dev/null"], input=text, capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            png = subprocess.run([TOOL], input=text, capture_output=True).stdout
            return int.from_bytes(png[16:20], "big")

        cell_w, pad = 8, 16
        self.assertEqual(width(b"x" * 19 + b"\n"), 80 * cell_w + 2 * pad)
        self.assertEqual(width(b"x" * 20 + b"\n"), 20 * cell_w + 2 * pad)
        self.assertEqual(width("日本".encode() * 10 + b"\n"), 40 * cell_w + 2 * pad)  # two cells each


class Ranges(unittest.TestCase):
    # The tool's options that take a number in text mode, and their keys.
    OPTIONS = {"cols": "cols", "rows": "rows", "font-size": "font_size", "scale": "scale", "margin": "margin",
               "radius": "radius", "threads": "threads"}

    def test_the_ranges_help_states_are_the_tools_and_the_librarys(self):
        text = " ".join(HELP.split())
        for option, key in self.OPTIONS.items():
            with self.subTest(option):
                found = re.search(r"--%s \S+ [^-]*?(\d+) to (\d+)" % re.escape(option), text)
                self.assertIsNotNone(found, "--help gives no range for --%s" % option)
                lo, hi = int(found.group(1)), int(found.group(2))
                # Below the range is refused too, unless --help says what 0 does.
                below = [] if lo == 1 and re.search(r"--%s [^-]*\b0 for\b" % re.escape(option), text) else [(lo - 1, 2)]
                for value, status in [(lo, 0), (hi, 0), (hi + 1, 2)] + below:
                    run = subprocess.run([TOOL, "--%s" % option, str(value), "--format", "txt", "-o", "/dev/null"],
                                         input=b"x\n", capture_output=True)
                    self.assertEqual(run.returncode, status, (value, run.stderr))
                library_hi = hi
                self.assertEqual(options_error({key: str(library_hi)}), "")
                self.assertNotEqual(options_error({key: str(library_hi + 1)}), "")


def build_packages():
    """scripts/deps.sh's CELLSHOT_BUILD_PACKAGES."""
    block = re.search(r"CELLSHOT_BUILD_PACKAGES=\(\n(.*?)\n\)", DEPS, re.S).group(1)
    return [p for line in block.splitlines() for p in line.split("#")[0].split()]


def help_entries():
    """(option, its description) of each long option of --help."""
    entries, current = [], None
    for line in HELP.splitlines():
        found = re.match(r"\s+(?:-\w, )?--([a-z][a-z-]+)(.*)", line)
        if found:
            current = [found.group(1), found.group(2)]
            entries.append(current)
        elif current is not None and line.startswith(" " * 20):
            current[1] += " " + line.strip()
        else:
            current = None
    return [(name, " ".join(text.split())) for name, text in entries]


class HelpDefaults(unittest.TestCase):
    # Defaults --help states that are not values of the option.
    NOT_VALUES = {"quality": "lossless: no --quality"}

    def picture(self, *args):
        run = subprocess.run([TOOL, *args], input=TEXT, capture_output=True)
        self.assertEqual(run.returncode, 0, (args, run.stderr))
        return run.stdout

    def test_every_default_help_states_is_the_tools(self):
        default = self.picture()
        checked = 0
        for option, text in help_entries():
            found = re.search(r"\(default ([^):;,\s]+(?:,\d+)?)[);]|; default ([a-z][\w-]*)|([\w#.-]+) \(default\)", text)
            # Those of another mode (with --exec: ..., with --out-dir: ...).
            if not found or option in self.NOT_VALUES or re.search(r"with --[a-z-]+:", text):
                continue
            value = next(g for g in found.groups() if g)
            with self.subTest(option=option, value=value):
                self.assertEqual(self.picture("--" + option, value), default,
                                 "--%s %s is not the default" % (option, value))
                checked += 1
        self.assertGreater(checked, 10)


def man_entries():
    """(option, its description) of each option the man page describes,
    from groff's text of it."""
    text = subprocess.run(["groff", "-man", "-Tascii", "-rHY=0", "-P-cbou", os.path.join(SOURCE, "tools", "cellshot.1")],
                          capture_output=True, text=True, check=True).stdout
    entries, current = [], None
    for line in text.splitlines():
        found = re.match(r" {7}(?:-\w \S+, )?--([a-z][a-z-]+)", line)
        if found:
            current = [found.group(1), ""]
            entries.append(current)
        elif current is not None and line.startswith(" " * 14):
            current[1] += " " + line.strip()
        elif line.strip():
            current = None
    return [(name, " ".join(text.split())) for name, text in entries]


class ManDefaults(HelpDefaults):
    def test_every_default_help_states_is_the_tools(self):
        pass  # HelpDefaults' own

    def test_every_default_the_man_page_states_is_the_tools(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (Debian's groff-base)")
        default = self.picture()
        checked = 0
        for option, text in man_entries():
            found = re.search(r"\((?:the )?default ([^):;,\s]+(?:,\d+)?)[),;]|([\w#.-]+) \(the default\)", text)
            if not found or option in self.NOT_VALUES or re.search(r"[Ww]ith --[a-z-]+:", text):
                continue
            value = next(g for g in found.groups() if g)
            with self.subTest(option=option, value=value):
                self.assertEqual(self.picture("--" + option, value), default,
                                 "the man page's --%s %s is not the default" % (option, value))
                checked += 1
        self.assertGreater(checked, 10)


class ManPageText(unittest.TestCase):
    def test_no_words_run_together(self):
        # An alternating-font macro (.BR, .RB...) joins its arguments without
        # blanks, so a phrase left unquoted in one reads as one long word.
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (Debian's groff-base)")
        text = subprocess.run(["groff", "-man", "-Tascii", "-rHY=0", "-P-cbou",
                               os.path.join(SOURCE, "tools", "cellshot.1")],
                              capture_output=True, text=True, check=True).stdout
        self.assertEqual(re.findall(r"[a-z']{22,}", text), [])

    def test_no_control_characters_in_the_source(self):
        # A font escape written through a language's string ("\fR" as a form
        # feed and R) shows as stray letters.
        self.assertEqual(re.findall(r".{0,20}[\x00-\x08\x0b-\x1f\x7f].{0,20}", MAN), [])


class EverythingIsDocumented(unittest.TestCase):
    def test_every_key_is_in_the_header_and_the_readme(self):
        for key in library_keys():
            with self.subTest(key):
                self.assertRegex(HEADER, r"\n \*   (\S+, )*%s\b" % re.escape(key), "not in cellshot_term.h's keys")
                self.assertTrue("`%s`" % key in README, "`%s` is not in the README" % key)

    def test_every_option_of_help_is_in_the_man_page_and_the_readme(self):
        options = sorted(set(re.findall(r"(?<![\w-])--([a-z][a-z-]+)", HELP)))
        self.assertGreater(len(options), 30)
        for option in options:
            with self.subTest(option):
                self.assertTrue("\\-\\-" + option.replace("-", "\\-") in MAN,
                                "--%s is in --help, not in tools/cellshot.1" % option)
                self.assertTrue("--" + option in README, "--%s is in --help, not in the README" % option)

    def test_the_format_key_lists_every_format(self):
        row = [values for keys, values in key_table_rows() if keys == ["format"]]
        self.assertEqual(len(row), 1)
        for name in formats():
            with self.subTest(name):
                self.assertIn("`%s`" % name, row[0])

    def test_the_man_pages_format_key_lists_every_format(self):
        found = re.search(r"\n\.B format\n\.RB \(([^)]*)\)", MAN)
        self.assertIsNotNone(found, "the man page's LIBRARY section has no format key")
        listed = set(re.findall(r"\w+", re.sub(r"(?m)^\.[A-Z]+ ", "", found.group(1)))) - {"or"}
        self.assertEqual(sorted(listed), sorted(formats()))

    def test_the_python_module_covers_every_exported_function(self):
        module = open(os.path.join(SOURCE, "python", "cellshot", "__init__.py"), encoding="utf-8").read()
        headers = HEADER + open(os.path.join(SOURCE, "include", "cellshot.h"), encoding="utf-8").read()
        exported = set(re.findall(r"CELLSHOT_API[^(;]*?\b(cellshot_\w+)\(", headers))
        declared = set(re.findall(r'"(cellshot_\w+)"', module))
        # render_tmux writes a file; the module's render_tmux uses its in-memory twin.
        self.assertEqual(sorted(exported - declared - {"cellshot_render_tmux"}), [])

    def test_the_debian_packages_build_with_the_build_packages(self):
        # Every package the build needs is a Build-Depends of debian/control;
        # the libraries' -dev packages are what libcellshot-dev's static
        # library and cellshot.pc need too.
        control = open(os.path.join(SOURCE, "debian", "control"), encoding="utf-8").read()
        source, _, rest = control.partition("\nPackage: ")
        build_depends = set(re.findall(r"([a-z0-9][a-z0-9.+-]+)", re.split(r"\n\S", source.split("Build-Depends:", 1)[1], maxsplit=1)[0]))
        dev = rest.split("Package: libcellshot-dev", 1)[1].split("\nPackage: ", 1)[0]
        dev_depends = set(re.findall(r"(lib[a-z0-9.+-]+-dev)", dev))
        for package in build_packages():
            with self.subTest(package):
                if package != "g++":  # build-essential's, which Build-Depends never names
                    self.assertIn(package, build_depends)
                if package.startswith("lib") and package != "libstb-dev":  # stb is inside the library
                    self.assertIn(package, dev_depends)

    def test_the_readme_lists_the_build_packages(self):
        packages = build_packages()
        section = README.split("### From the source tree", 1)[1].split("```", 1)[0]
        listed = re.findall(r"`([a-z0-9][a-z0-9.+-]+)`", section)
        self.assertEqual(sorted(listed), sorted(packages))


if __name__ == "__main__":
    unittest.main(verbosity=2)
