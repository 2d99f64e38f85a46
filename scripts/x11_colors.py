#!/usr/bin/env python3
"""Prints the X11 colour names as OSC 4 and 10-12 read them (as an X
server's colour database does: any case, spaces as written), in lower case
and sorted, as the rows of the table in src/vt/x11_colors.cpp. Reads X11's
rgb.txt, by default the one of Debian's x11-common.
    scripts/x11_colors.py [/usr/share/X11/rgb.txt]"""
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/X11/rgb.txt"
colors = {}
with open(path, encoding="ascii") as data:
    for line in data:
        if line.startswith("!") or not line.strip():
            continue
        r, g, b, name = line.split(None, 3)
        colors.setdefault(name.strip().lower(), (int(r), int(g), int(b)))

for name in sorted(colors):
    r, g, b = colors[name]
    print('    {"%s", %d, %d, %d},' % (name, r, g, b))
