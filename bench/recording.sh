#!/usr/bin/env bash
# Times the tool on recordings of a progress-heavy build (bench/make_build_cast.py):
# a 60-second one, 80 x 24 with about 1,000 output events, to an animated
# PNG and an animated WebP, once each; and the peak memory (maximum resident
# set, from GNU time) for it and for a one-hour one, to show that memory
# follows the screen, not the recording's length.
#   bench/recording.sh [build-dir] [threads]     default build/ and 4
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
threads="${2:-4}"
tool="$build/cellshot"
[ -x "$tool" ] || { echo "recording.sh: build the tool first ($tool)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "recording.sh: needs GNU time (Debian's time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_build_cast.py 60 "$work/build.cast"
python3 bench/make_build_cast.py 3600 "$work/hour.cast"

# One run: prints "seconds max-rss-KiB output-bytes".
measure() {
  local cast="$1" out="$2"
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$tool" --threads "$threads" "$cast" -o "$out"
  printf '%s %s\n' "$(cat "$work/time.txt")" "$(stat -c %s "$out")"
}

events() { echo $(( $(wc -l < "$1") - 1 )); }
printf '%-22s %8s %8s %10s %12s %11s\n' recording events format seconds 'output KiB' 'max RSS MiB'
for name in build hour; do
  cast="$work/$name.cast"
  label=$([ "$name" = build ] && echo "60 s, 80x24" || echo "1 h, 80x24")
  for format in png webp; do
    read -r secs rss bytes < <(measure "$cast" "$work/$name.$format")
    printf '%-22s %8s %8s %10s %12.1f %11.1f\n' "$label" "$(events "$cast")" "$format" "$secs" \
      "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
    echo "$name $format $secs $rss $bytes" >> "$work/results.txt"
  done
done
awk '
  { t[$1 "." $2] = $3; m[$1 "." $2] = $4; s[$1 "." $2] = $5 }
  END {
    printf "webp / png, 60 s: time %.2fx, size %.2fx\n", t["build.webp"] / t["build.png"], s["build.webp"] / s["build.png"]
    printf "1 h / 60 s max RSS: png %.2fx, webp %.2fx (the recording is 60x longer)\n",
      m["hour.png"] / m["build.png"], m["hour.webp"] / m["build.webp"]
  }' "$work/results.txt"
