#!/usr/bin/env python3
"""Writes an asciicast v2 recording of a progress-heavy build: compile lines
in colour that scroll, warnings, and progress bars redrawn in place with \\r.

    make_build_cast.py SECONDS OUT.cast

About 16 output events a second (1,000 for 60 seconds), 80 x 24, the same
bytes for the same length every time. The recording streams to the file, so
an hour-long one costs no memory here either.
"""

import json
import random
import sys

COLS, ROWS = 80, 24
EVENTS_PER_SECOND = 16.7
BAR_CELLS = 40


def progress_bar(done, total, label):
    filled = BAR_CELLS * done // total
    bar = "=" * filled + (">" if filled < BAR_CELLS else "") + " " * (BAR_CELLS - filled - 1)
    percent = 100 * done // total
    return "\r\x1b[36m%-10s\x1b[0m [\x1b[32m%s\x1b[0m] %3d%% %d/%d\x1b[K" % (
        label, bar[:BAR_CELLS], percent, done, total)


def compile_line(rng, step, total):
    module = rng.choice(["core", "net", "ui", "io", "db", "vt", "png", "font"])
    name = "%s_%04d" % (rng.choice(["parse", "render", "encode", "table", "cache"]), rng.randrange(10000))
    percent = 100 * step // total
    return "\r\x1b[K[%3d%%] \x1b[32mBuilding CXX object\x1b[0m src/%s/%s.cpp.o\r\n" % (percent, module, name)


def warning_line(rng):
    line = rng.randrange(1, 2000)
    return ("\r\x1b[K\x1b[1msrc/io/file.cpp:%d:12:\x1b[0m \x1b[1;35mwarning:\x1b[0m "
            "unused variable 'n' [-Wunused-variable]\r\n" % line)


def events(seconds, rng):
    """(time, text) pairs in order: phases of compiling with a progress bar
    that is redrawn between the lines, and a download bar now and then."""
    count = int(seconds * EVENTS_PER_SECOND)
    gap = seconds / count
    for i in range(count):
        t = (i + rng.random()) * gap  # one event in each slot, at a random place
        kind = rng.random()
        if i % 250 == 0:
            text = "\r\x1b[K\x1b[1;34m==>\x1b[0m \x1b[1mphase %d\x1b[0m\r\n" % (i // 250 + 1)
        elif kind < 0.55:
            text = progress_bar(i % 200 + 1, 200, "fetch" if (i // 200) % 2 else "link")
        elif kind < 0.95:
            text = compile_line(rng, i, count)
        else:
            text = warning_line(rng)
        yield t, text


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_build_cast.py SECONDS OUT.cast")
    seconds = float(sys.argv[1])
    rng = random.Random(20261224)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        header = {"version": 2, "width": COLS, "height": ROWS, "timestamp": 1798070400,
                  "env": {"SHELL": "/bin/bash", "TERM": "xterm-256color"}}
        out.write(json.dumps(header) + "\n")
        for t, text in events(seconds, rng):
            out.write(json.dumps([round(t, 6), "o", text]) + "\n")


if __name__ == "__main__":
    main()
