#!/usr/bin/env bash
# Times the tool on many files: one process per file, one after the other,
# against one process with -j N over them all, and checks that both give the
# same pictures byte for byte.
#   bench/batch.sh [build-dir] [N]       default build/ and 4
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
jobs="${2:-4}"
tool="$build/cellshot"
[ -x "$tool" ] || { echo "batch.sh: build the tool first ($tool)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/one" "$work/many"
# 50 screens: the fixtures and examples, copied under numbered names.
i=0
while [ "$i" -lt 50 ]; do
  for f in bench/fixtures/*.ans examples/*.ans; do
    [ "$i" -lt 50 ] || break
    cp "$f" "$work/in/s$i.ans"
    i=$((i + 1))
  done
done

now() { date +%s.%N; }
start=$(now)
for f in "$work"/in/*.ans; do
  "$tool" -o "$work/one/$(basename "${f%.ans}").png" "$f"
done
separate=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
start=$(now)
"$tool" -j "$jobs" --out-dir "$work/many" "$work"/in/*.ans
batched=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

for f in "$work"/one/*.png; do
  cmp -s "$f" "$work/many/$(basename "$f")" || { echo "batch.sh: $(basename "$f") differs" >&2; exit 1; }
done
awk -v s="$separate" -v b="$batched" -v j="$jobs" 'BEGIN {
  printf "50 files: %.3f s one process each, %.3f s with -j %s (%.2fx faster); pictures identical\n", s, b, j, s / b }'
