#!/usr/bin/env python3
"""Writes an asciicast v2 recording of a full-screen program, as a process
monitor draws itself: the alternate screen, a header of meters, a table of
processes whose numbers change in place, a reverse-video selection that
moves, and a function-key bar, all by cursor addressing, ten redraws a
second.

    make_tui_cast.py SECONDS OUT.cast

80 x 24, the same bytes for the same length every time.
"""

import json
import random
import sys

COLS, ROWS = 80, 24
REDRAWS_PER_SECOND = 10
NAMES = ["bash", "make", "cc1plus", "ld", "python3", "node", "sshd", "tmux", "vim", "htop", "cron", "dbus",
         "systemd", "journald", "nginx", "postgres", "redis", "git"]


def meter(label, value, colour):
    cells = 30
    filled = int(cells * value)
    return "\x1b[1m%-4s\x1b[0m[\x1b[%dm%s\x1b[0m%s] %5.1f%%" % (label, colour, "|" * filled, " " * (cells - filled),
                                                              value * 100)


def row(rng, pid, name, selected):
    cpu = rng.random() * 100
    mem = rng.random() * 10
    text = "%6d root      20   0 %7dK %6dK S %5.1f %4.1f  0:%02d.%02d %s" % (
        pid, rng.randrange(10000, 900000), rng.randrange(1000, 90000), cpu, mem, rng.randrange(60),
        rng.randrange(100), name)
    text = text[:COLS].ljust(COLS)
    if selected:
        return "\x1b[30;46m%s\x1b[0m" % text
    colour = 31 if cpu > 80 else 32 if cpu < 20 else 0
    return "\x1b[%dm%s\x1b[0m" % (colour, text)


def main(seconds, path):
    rng = random.Random(7)
    pids = [rng.randrange(100, 40000) for _ in NAMES]
    with open(path, "w") as out:
        out.write(json.dumps({"version": 2, "width": COLS, "height": ROWS}) + "\n")
        out.write(json.dumps([0.0, "o", "\x1b[?1049h\x1b[H\x1b[2J"]) + "\n")
        frames = int(seconds * REDRAWS_PER_SECOND)
        for n in range(frames):
            t = n / REDRAWS_PER_SECOND
            screen = ["\x1b[1;1H" + meter("CPU", rng.random(), 32) + "  " + meter("Mem", 0.4 + rng.random() / 5, 33),
                      "\x1b[2;1H" + meter("Swp", 0.05, 31) + "  \x1b[1mTasks:\x1b[0m %d, load %.2f" % (
                          90 + n % 7, rng.random() * 4),
                      "\x1b[4;1H\x1b[30;42m%s\x1b[0m" % "    PID USER      PRI  NI    VIRT    RES S  CPU% MEM%   TIME+ Command".ljust(COLS)]
            selected = (n // 5) % len(NAMES)
            # A redraw changes some rows: the meters always, a few processes.
            for i, name in enumerate(NAMES):
                if n == 0 or rng.random() < 0.3 or i in (selected, (selected - 1) % len(NAMES)):
                    screen.append("\x1b[%d;1H" % (5 + i) + row(rng, pids[i], name, i == selected))
            screen.append("\x1b[24;1H\x1b[0mF1\x1b[30;46mHelp  \x1b[0mF2\x1b[30;46mSetup \x1b[0mF3\x1b[30;46mSearch"
                          "\x1b[0mF9\x1b[30;46mKill  \x1b[0mF10\x1b[30;46mQuit  \x1b[0m")
            out.write(json.dumps([round(t + 0.05, 3), "o", "".join(screen)]) + "\n")
        out.write(json.dumps([round(frames / REDRAWS_PER_SECOND + 0.1, 3), "o", "\x1b[?1049l"]) + "\n")


if __name__ == "__main__":
    main(float(sys.argv[1]), sys.argv[2])
