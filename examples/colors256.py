#!/usr/bin/env python3
"""Prints the 256-colour palette and a 24-bit ramp with SGR sequences."""
E = "\x1b["
out = []
out.append(f"{E}1mStandard and bright colours{E}0m")
for base, label in ((40, "std "), (100, "brt ")):
    line = label
    for i in range(8):
        fg = 30 if i == 7 else 97
        line += f"{E}{base + i};{fg}m {i + (0 if base == 40 else 8):>3} {E}0m"
    out.append(line)
out.append("")
out.append(f"{E}1mColour cube 16-231{E}0m")
for reds in ((0, 1, 2), (3, 4, 5)):
    for g in range(6):
        line = ""
        for r in reds:
            for b in range(6):
                n = 16 + 36 * r + 6 * g + b
                fg = 30 if g >= 3 else 97
                line += f"{E}48;5;{n};{fg}m{n:>4}{E}0m"
            line += " "
        out.append(line.rstrip())
out.append("")
out.append(f"{E}1mGrey ramp 232-255{E}0m")
out.append("".join(f"{E}48;5;{n};{30 if n >= 244 else 97}m{n:>4}{E}0m" for n in range(232, 256)))
out.append("")
out.append(f"{E}1m24-bit ramps{E}0m")
for ch in range(3):
    line = ""
    for i in range(96):
        v = i * 255 // 95
        rgb = [0, 0, 0]
        rgb[ch] = v
        line += f"{E}48;2;{rgb[0]};{rgb[1]};{rgb[2]}m "
    out.append(line + f"{E}0m")
line = ""
for i in range(96):
    v = i * 255 // 95
    line += f"{E}38;2;{v};{255 - v};128m\u2588"
out.append(line + f"{E}0m")
out.append("")
out.append(f"{E}1mAttributes{E}0m  {E}1mbold{E}0m {E}2mdim{E}0m {E}4munderline{E}0m "
           f"{E}7mreverse{E}0m {E}1;4;31mbold red underlined{E}0m {E}2;33mdim yellow{E}0m "
           f"{E}1;30mbold black{E}0m {E}1;37mbold white{E}0m")
print("\n".join(out))
