#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and
# runs each one for a bounded time on a corpus seeded from examples/,
# bench/fixtures/ and fuzz/seeds/. Fails when any target reports a crash, a
# leak, undefined behaviour or a time-out.
#   fuzz/run.sh                 every target, FUZZ_SECONDS (default 60) each
#   fuzz/run.sh fuzz_render     one target
# The run is reproducible: libFuzzer's seed is FUZZ_SEED (default 1), so a
# slower machine runs a prefix of what a faster one ran. FUZZ_SEED=0 lets
# libFuzzer pick a new seed each run, for longer campaigns that look for
# new faults rather than guard against old ones.
# Crashing inputs are left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
cellshot_install_packages "${CELLSHOT_BUILD_PACKAGES[@]}" "${CELLSHOT_FUZZ_PACKAGES[@]}"

build=build-fuzz
seconds="${FUZZ_SECONDS:-60}"
seed="${FUZZ_SEED:-1}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCELLSHOT_FUZZ=ON -DCELLSHOT_BUILD_TESTS=OFF -DCELLSHOT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_interpreter fuzz_render fuzz_terminal fuzz_theme_file)
  [ -f fuzz/fuzz_tmux_text.cpp ] && targets+=(fuzz_tmux_text)
  targets+=(fuzz_font fuzz_cast fuzz_picture fuzz_animation fuzz_gif fuzz_script fuzz_compare)
fi
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# fontconfig keeps a few hundred bytes for the process (tests/lsan.supp).
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  max_len=65536
  if [ "$target" = fuzz_font ]; then
    # Font files behind a 5-byte header (fuzz/fuzz_font.cpp): the embedded
    # fonts whole and cut short, as the primary in regular cells (0) and as a
    # fallback in bold italic cells (7), at size 14 and code point U+00E9.
    max_len=409600
    for font in font/*.ttf; do
      name=$(basename "$font" .ttf)
      for role in 0 7; do
        for cut in 64 2000 40000 0; do
          { printf "\\x0${role}\\x06\\x00\\x00\\xe9"
            if [ "$cut" = 0 ]; then cat "$font"; else head -c "$cut" "$font"; fi
          } >"$corpus/$name-$role-$cut"
        done
      done
    done
  else
    for dir in examples bench/fixtures "fuzz/seeds/$target"; do
      [ -d "$dir" ] || continue
      find "$dir" -maxdepth 1 -type f -exec cp -t "$corpus" {} +
    done
  fi
  echo "== $target: ${seconds}s" >&2
  log="$build/$target.log"
  if "$build/fuzz/$target" -max_total_time="$seconds" -seed="$seed" -timeout=20 -rss_limit_mb=2560 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" >"$log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|pulse)' "$log" | tail -n 1 >&2 || true
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" >&2 || true
  else
    echo "$target: failed; the report and the input:" >&2
    tail -n 60 "$log" >&2
    ls "$build/artifacts/" >&2
    status=1
  fi
done
exit "$status"
