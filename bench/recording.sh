#!/usr/bin/env bash
# Times the tool on recordings of a progress-heavy build (bench/make_build_cast.py):
# a 60-second one, 80 x 24 with about 1,000 output events, to an animated
# PNG, WebP, GIF and SVG, once each; and the peak memory (maximum resident
# set, from GNU time) for it and for a one-hour one, to show that memory
# follows the screen, not the recording's length.
#   bench/recording.sh [build-dir] [threads]     default build/ and 4
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BENCH_PACKAGES[@]}"
build="${1:-build}"
threads="${2:-4}"
tool="$build/cellshot"
[ -x "$tool" ] || { echo "recording.sh: build the tool first ($tool)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make_build_cast.py 60 "$work/build.cast"
python3 bench/make_build_cast.py 3600 "$work/hour.cast"

# One run of the tool with extra arguments: prints "seconds max-rss-KiB output-bytes".
measure() {
  local cast="$1" out="$2"
  shift 2
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$tool" --threads "$threads" "$@" "$cast" -o "$out"
  printf '%s %s\n' "$(cat "$work/time.txt")" "$(stat -c %s "$out")"
}

events() { echo $(( $(wc -l < "$1") - 1 )); }

# name, recording, output, label, extra arguments.
runs=(
  "build.png|build|png|animated PNG"
  "build.webp|build|webp|animated WebP"
  "build.gif|build|gif|animated GIF"
  "build.svg|build|svg|animated SVG"
  "build.at|build|png|--at 59, a PNG|--at 59"
  "hour.png|hour|png|animated PNG"
  "hour.webp|hour|webp|animated WebP"
  "hour.gif|hour|gif|animated GIF"
  "hour.svg|hour|svg|animated SVG"
  "hour.at|hour|png|--at 3599, a PNG|--at 3599"
)
printf '%-12s %7s  %-18s %9s %12s %12s\n' recording events output seconds 'output KiB' 'max RSS MiB'
for run in "${runs[@]}"; do
  IFS='|' read -r name cast format label extra <<< "$run"
  read -r secs rss bytes < <(measure "$work/$cast.cast" "$work/${name%.*}-${name#*.}.$format" $extra)
  printf '%-12s %7s  %-18s %9s %12.1f %12.1f\n' "$([ "$cast" = build ] && echo "60 s, 80x24" || echo "1 h, 80x24")" \
    "$(events "$work/$cast.cast")" "$label" "$secs" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
  echo "$name $secs $rss $bytes" >> "$work/results.txt"
done
awk '
  { t[$1] = $2; m[$1] = $3; s[$1] = $4 }
  END {
    printf "60 s, webp / png: time %.2fx, size %.2fx\n", t["build.webp"] / t["build.png"], s["build.webp"] / s["build.png"]
    printf "60 s, svg: size / webp %.2fx, time / png %.2fx, max RSS / png %.2fx\n",
      s["build.svg"] / s["build.webp"], t["build.svg"] / t["build.png"], m["build.svg"] / m["build.png"]
    printf "60 s, gif / png: time %.2fx; gif / webp: size %.2fx\n", t["build.gif"] / t["build.png"], s["build.gif"] / s["build.webp"]
    printf "1 h / 60 s (60x the recording), max RSS: animated PNG %.2fx, WebP %.2fx, GIF %.2fx, --at still %.2fx\n",
      m["hour.png"] / m["build.png"], m["hour.webp"] / m["build.webp"], m["hour.gif"] / m["build.gif"],
      m["hour.at"] / m["build.at"]
  }' "$work/results.txt"

# The four raster animations of three recordings: the build minute, the
# project's real asciinema recording (examples/recording.cast, the README's
# animation) and a minute of a full-screen program (bench/make_tui_cast.py):
# time, size, peak memory, and how many GIF frames have an exact palette.
python3 bench/make_tui_cast.py 60 "$work/tui.cast"
cp examples/recording.cast "$work/asciinema.cast"
echo
printf '%-22s %-20s %9s %12s %12s  %s\n' recording output seconds 'output KiB' 'max RSS MiB' 'GIF frames exact'
for cast in build asciinema tui; do
  for out in "png|animated PNG|" "webp|WebP, lossless|" "webp|WebP, lossy 80|--quality 80" "gif|GIF|"; do
    IFS='|' read -r format label extra <<< "$out"
    file="$work/formats-$cast${extra:+-lossy}.$format"
    read -r secs rss bytes < <(measure "$work/$cast.cast" "$file" $extra)
    exact=""
    [ "$format" = gif ] && exact=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); i = d.find(b"cellshot: exact palette in "); print(d[i + 27:i + 64].split(b" frames")[0].decode())' "$file")
    printf '%-22s %-20s %9s %12.1f %12.1f  %s\n' "$cast ($(events "$work/$cast.cast") events)" "$label" "$secs" \
      "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$exact"
  done
done
