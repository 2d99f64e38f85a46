#!/usr/bin/env python3
"""Records what a program writes to its terminal, for the differential test's
fixtures (tests/fixtures/pty, made by record-all.sh there).

    record.py [--cols 80] [--rows 24] [--seconds 3] [--cwd DIR] [--key T:TEXT]... -o OUT -- COMMAND...

COMMAND runs on a pseudo-terminal of COLS x ROWS with TERM=xterm-256color,
COLORTERM=truecolor, LANG=C.UTF-8, TZ=UTC and nothing else of the caller's
environment but PATH and HOME. Each --key types TEXT (Python escapes: \\r,
\\x1b, \\t) T seconds after the start. Recording stops after --seconds, or
earlier when the program exits; the program is then ended (SIGTERM to its
process group, SIGKILL a second later), and what it writes while dying is
not recorded, so the fixture ends on the program's own screen.

Queries are answered as xterm.js answers them, with fixed replies, since the
recorder keeps no screen: DA1 (CSI c) gets CSI ?1;2c, DA2 (CSI > c) gets
CSI >0;276;0c, DSR 5 gets CSI 0n, and a cursor position report (CSI 6n)
gets row 1, column 2: the answer to vim's and others' "is this character
one cell wide" probe, which they send after writing one character at the
top left corner. Nothing else is answered.
"""
import argparse
import codecs
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time

REPLIES = [
    (b"\x1b[c", b"\x1b[?1;2c"),
    (b"\x1b[0c", b"\x1b[?1;2c"),
    (b"\x1b[>c", b"\x1b[>0;276;0c"),
    (b"\x1b[>0c", b"\x1b[>0;276;0c"),
    (b"\x1b[5n", b"\x1b[0n"),
    (b"\x1b[6n", b"\x1b[1;2R"),
]
LONGEST_QUERY = max(len(q) for q, _ in REPLIES)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cols", type=int, default=80)
    p.add_argument("--rows", type=int, default=24)
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--cwd", help="the directory COMMAND runs in")
    p.add_argument("--key", action="append", default=[], metavar="T:TEXT")
    p.add_argument("-o", "--output", required=True)
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args()
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        p.error("no command")
    keys = []
    for k in args.key:
        when, sep, text = k.partition(":")
        if not sep:
            p.error(f"--key {k!r}: expected T:TEXT")
        keys.append((float(when), codecs.decode(text, "unicode_escape").encode("latin-1")))
    args.keys = sorted(keys)
    return args


def child(args):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/tmp"),
        "TERM": "xterm-256color",
        "COLORTERM": "truecolor",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "TZ": "UTC",
    }
    try:
        if args.cwd:
            os.chdir(args.cwd)
        os.execvpe(args.command[0], args.command, env)
    except OSError as e:
        os.write(2, f"record.py: {args.command[0]}: {e.strerror}\n".encode())
        os._exit(127)


def answer(fd, recent):
    """Answers the queries that end the bytes seen so far; returns the tail to keep."""
    for query, reply in REPLIES:
        if recent.endswith(query):
            os.write(fd, reply)
            return b""
    return recent[-LONGEST_QUERY:]


def stop(pid):
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(20):
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            return
        time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)


def main():
    args = parse_args()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", args.rows, args.cols, 0, 0))
        child(args)
    # The child's terminal size is set before its exec; set it on the
    # master too, so that it holds whatever the child did first.
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", args.rows, args.cols, 0, 0))
    start = time.monotonic()
    keys = list(args.keys)
    out = bytearray()
    recent = b""
    exited = False
    while True:
        now = time.monotonic() - start
        if now >= args.seconds:
            break
        while keys and keys[0][0] <= now:
            os.write(fd, keys.pop(0)[1])
        deadline = min([args.seconds] + [k[0] for k in keys[:1]])
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - now))
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:  # EIO: the program has exited and closed its side
            data = b""
        if not data:
            exited = True
            break
        out += data
        for i in range(len(data)):
            recent = answer(fd, recent + data[i:i + 1])
    if not exited:
        stop(pid)
    else:
        os.waitpid(pid, 0)
    os.close(fd)
    with open(args.output, "wb") as f:
        f.write(out)
    print(f"{args.output}: {len(out)} bytes{'' if exited else ', stopped after %gs' % args.seconds}", file=sys.stderr)


if __name__ == "__main__":
    main()
