#!/usr/bin/env bash
# The scripted sessions' two bars, measured on this machine:
# - timing: a script that only types 200 characters at 50 ms records in 10
#   to 11.5 s of wall time, and its animation lasts within 5 % of the
#   script's own time (10 s of typing, plus the held last frame);
# - cost: a scripted 60-second session (typing into the default shell, the
#   shell echoing and answering) recorded as an animated PNG, an animated
#   WebP and a cast costs under 10 % of one core beyond the program itself:
#   cellshot's own user+sys time (its /proc/PID/stat, sampled every 10 ms
#   until it exits, so the shell it runs is not counted) over the wall time.
# Prints each figure and "met" or "NOT met".
#   bench/script_session.sh [build-dir]      default build/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BENCH_PACKAGES[@]}" python3-pil
build="${1:-build}"
tool="$PWD/$build/cellshot"
[ -x "$tool" ] || { echo "script_session.sh: build the tool first ($tool)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The animation's total time in seconds, from Pillow.
duration() { /usr/bin/python3 -c "
import sys
from PIL import Image, ImageSequence
print(sum(f.info.get('duration', 0) for f in ImageSequence.Iterator(Image.open(sys.argv[1]))) / 1000)" "$1"; }

# Runs the tool on a script, sampling its own CPU time; prints
# "wall-seconds cpu-seconds".
run_sampled() {
  local start end pid ticks=0 now
  start=$(date +%s.%N)
  "$tool" --script "$1" &
  pid=$!
  while now=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null); do
    ticks=$now
    sleep 0.01
  done
  wait "$pid"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f %.2f\n", e - s, t / hz }'
}

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo "NOT met"; fi; }

# --- timing ---
chars=$(head -c 200 /dev/zero | tr '\0' 'x')
printf 'Output typing.png\nSet hold 0\nType "%s"\n' "$chars" > typing.tape
read -r wall _ < <(run_sampled typing.tape)
anim=$(duration typing.png)
echo "200 characters at 50 ms: ${wall} s of wall time (bar: 10 to 11.5 s): $(verdict "$wall >= 10 && $wall <= 11.5")"
echo "its animation lasts ${anim} s, the script 10 s (bar: within 5 %): $(verdict "$anim >= 9.5 && $anim <= 10.5")"

# --- cost ---
{
  echo "Output session.png"
  echo "Output session.webp"
  echo "Output session.cast"
  for i in $(seq 1 24); do
    echo "Type \"echo line $i of a scripted session; ls /usr | head -3\""
    echo "Enter"
    echo "Wait /line $i of/"
    echo "Sleep 100ms"
  done
} > cost.tape
read -r wall cpu < <(run_sampled cost.tape)
share=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.1f", 100 * c / w }')
echo "a ${wall} s scripted session to png, webp and cast: cellshot used ${cpu} s of CPU, ${share} % of one core (bar: under 10 %): $(verdict "$share < 10")"
