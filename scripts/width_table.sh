#!/usr/bin/env bash
# Prints the emoji rows of the tables in src/vt/width.cpp: the code points
# whose Emoji_Presentation (wide) or Extended_Pictographic property, in the
# Unicode data of the Node on the path (v20.20.2 has ICU 78: emoji-data 17.0),
# utf8proc's tables (Debian's, Unicode 15) lack. Regional indicators are left
# out: one alone takes one cell, a pair two (width.cpp).
#   scripts/width_table.sh
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/props.mjs" <<'JS'
const ep = /^\p{Emoji_Presentation}$/u, xp = /^\p{Extended_Pictographic}$/u;
const out = Buffer.alloc(0x110000);
for (let cp = 0; cp <= 0x10ffff; cp++) {
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  const s = String.fromCodePoint(cp);
  out[cp] = (ep.test(s) ? 1 : 0) | (xp.test(s) ? 2 : 0);
}
process.stdout.write(out);
JS
cat > "$dir/rows.c" <<'C'
#include <stdio.h>
#include <utf8proc.h>
static unsigned char p[0x110000];
static int pictographic(int cp)
{
    int b = utf8proc_get_property(cp)->boundclass;
    return b == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC || b == UTF8PROC_BOUNDCLASS_E_BASE ||
           b == UTF8PROC_BOUNDCLASS_GLUE_AFTER_ZWJ || b == UTF8PROC_BOUNDCLASS_E_BASE_GAZ;
}
static void rows(const char *title, int (*want)(int))
{
    printf("%s:\n", title);
    int first = -1;
    for (int cp = 0; cp <= 0x110000; cp++) {
        int in = cp <= 0x10ffff && want(cp);
        if (in && first < 0) first = cp;
        if (!in && first >= 0) printf("    {0x%04X, 0x%04X},\n", first, cp - 1), first = -1;
    }
}
static int newly_wide(int cp) { return (p[cp] & 1) && utf8proc_charwidth(cp) != 2 && !(cp >= 0x1F1E6 && cp <= 0x1F1FF); }
static int newly_pictographic(int cp) { return (p[cp] & 2) && !pictographic(cp); }
int main(int argc, char **argv)
{
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL || fread(p, 1, sizeof p, f) != sizeof p) return 1;
    rows("wide (Emoji_Presentation)", newly_wide);
    rows("Extended_Pictographic", newly_pictographic);
    return 0;
}
C
node "$dir/props.mjs" > "$dir/props.bin"
cc -o "$dir/rows" "$dir/rows.c" $(pkg-config --cflags --libs libutf8proc)
"$dir/rows" "$dir/props.bin"
