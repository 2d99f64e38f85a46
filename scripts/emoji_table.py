#!/usr/bin/env python3
"""Prints the ranges of code points whose default presentation is emoji
(Emoji_Presentation=Yes), merged, as the rows of the table in src/draw/emoji.cpp.
Reads Unicode's emoji-data.txt, by default the one of Debian's unicode-data.
    scripts/emoji_table.py [/usr/share/unicode/emoji/emoji-data.txt]"""
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/emoji/emoji-data.txt"
ranges = []
with open(path, encoding="utf-8") as data:
    for line in data:
        line = line.split("#")[0].strip()
        if not line:
            continue
        points, prop = (field.strip() for field in line.split(";"))
        if prop != "Emoji_Presentation":
            continue
        first, _, last = points.partition("..")
        ranges.append((int(first, 16), int(last or first, 16)))
ranges.sort()
merged = []
for first, last in ranges:
    if merged and first <= merged[-1][1] + 1:
        merged[-1] = (merged[-1][0], max(last, merged[-1][1]))
    else:
        merged.append((first, last))
for i in range(0, len(merged), 4):
    print("    " + " ".join("{0x%04X, 0x%04X}," % r for r in merged[i:i + 4]))
