#!/usr/bin/env python3
"""The command-line tool against other programs that picture terminal output,
as whole processes, in one run.

    python3 bench/peers.py [--tool PATH] [--before PATH] [--peers DIR] [-n N] [-p "peer ..."] [-f "fixture ..."]

DIR (default ../shared/peers beside the repository) holds the peers' runners
(peers/NAME.sh FIXTURE OUT.png), their fixtures (fixtures/NAME.ans) and each
fixture's grid (fixtures/dims.tsv). Every round runs the tool and then each
peer once on a fixture, after one untimed round, so that all of them share
the machine's load; the table gives each one's median wall time over N
rounds and, for a peer, the median of its rounds' ratios to the tool's time
in the same round. Times are taken around the whole process, from start to
exit, the picture written to a file in a temporary directory. First it times
start-up: --version and a picture of one character, for this tool and the
one --before names.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def grid_of(peers_dir, fixture):
    """The fixture's columns and rows from dims.tsv, 80 x 24 when not listed."""
    cols, rows = 80, 24
    try:
        with open(os.path.join(peers_dir, "fixtures", "dims.tsv")) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0] == fixture + ".ans":
                    cols, rows = int(parts[1]), int(parts[2])
    except OSError:
        pass
    return cols, rows


def timed(argv):
    """Wall seconds of one run, or None when it fails."""
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed if done.returncode == 0 else None


def print_startup(tools, out, rounds):
    """What a process costs before any work: /bin/true, each tool's
    --version, and a picture of one character, median wall time of
    interleaved runs."""
    one = os.path.join(out, "one.txt")
    with open(one, "w") as f:
        f.write("x")
    picture = ["-c", "1", "-r", "1", "--no-titlebar", "-o", os.path.join(out, "one.png")]
    runs = {"/bin/true": ["/bin/true"]}
    for tool in tools:
        runs[f"{tool} --version"] = [tool, "--version"]
        runs[f"{tool}, a 1 x 1 picture"] = [tool] + picture + [one]
        runs[f"{tool}, a 1 x 1 picture, --classic"] = [tool, "--classic"] + picture + [one]
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, argv in runs.items():
            times[name].append(timed(argv))
    print(f"start-up, median of {rounds} runs each")
    for name, ts in times.items():
        print(f"  {name:60} " + ("failed" if None in ts else f"{statistics.median(ts) * 1e3:.2f} ms"))
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "cellshot"))
    ap.add_argument("--before", help="another build of the tool, whose start-up is timed beside this one's")
    ap.add_argument("--peers", default=os.path.join(os.path.dirname(ROOT), "shared", "peers"))
    ap.add_argument("-n", type=int, default=20, help="timed rounds (default 20)")
    ap.add_argument("-p", default="xterm-canvas", help="peers, by runner name (default xterm-canvas)")
    ap.add_argument("-f", default="ls gitlog chart256 truecolor dense buildlog", help="fixtures")
    args = ap.parse_args()

    peers = args.p.split()
    out = tempfile.mkdtemp(prefix="cellshot-peers-")
    print_startup([args.tool] + ([args.before] if args.before else []), out, 10 * args.n)
    print(f"tool: {args.tool}; peers' runners: {args.peers}; {args.n} rounds after one untimed")
    header = ["fixture", "grid", "tool"] + [f"{p} (ratio)" for p in peers]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for fixture in args.f.split():
        ans = os.path.join(args.peers, "fixtures", fixture + ".ans")
        cols, rows = grid_of(args.peers, fixture)
        runs = {"tool": [args.tool, "-c", str(cols), "-r", str(rows), "-o", os.path.join(out, "tool.png"), ans]}
        for p in peers:
            runs[p] = ["bash", os.path.join(args.peers, "peers", p + ".sh"), ans, os.path.join(out, p + ".png")]
        times = {name: [] for name in runs}
        for round_no in range(args.n + 1):
            this_round = {name: timed(argv) for name, argv in runs.items()}
            if round_no > 0:
                for name, t in this_round.items():
                    times[name].append(t)
        cells = [fixture, f"{cols} × {rows}"]
        tool = times["tool"]
        if None in tool:
            cells.append("failed")
        else:
            cells.append(f"{statistics.median(tool) * 1e3:.1f} ms")
        for p in peers:
            if None in times[p] or None in tool:
                cells.append("failed")
                continue
            ratios = [t / base for t, base in zip(times[p], tool)]
            cells.append(f"{statistics.median(times[p]) * 1e3:.0f} ms ({statistics.median(ratios):.1f}×)")
        print("| " + " | ".join(cells) + " |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
