#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds from its seed corpus.
# Usage: fuzz/run.sh fuzz_recording|fuzz_events|fuzz_probe|fuzz_export|fuzz_movie|fuzz_page|fuzz_window SECONDS [BUILD_DIR]
# New inputs gather in BUILD_DIR/corpus/TARGET; a failing input is written to
# BUILD_DIR/artifacts/TARGET/ and the script exits non-zero. The inputs kept
# in fuzz/regressions/TARGET, which once failed, seed every campaign too.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
seconds=$2
if [ "$target" = fuzz_window ]; then
  # The real window needs Qt, so it has a build of its own with the window on.
  build=${3:-build-fuzz-window}
  window=ON
  # A screen of 1920 x 1200: an image of it takes 8.8 MB, and nothing else
  # asks for more than the reader's 4 MB at once, so an allocation above 9 MB
  # is a window or an image larger than the screen (the target itself stops
  # at any window larger than the screen). Under the sanitizers the process
  # holds about 90 MB after the seeds, and freed memory waits in a 64 MB
  # quarantine; 35 minutes of fuzzing peaked at 349 MB.
  limits=(-rss_limit_mb=1024 -malloc_limit_mb=9)
  export QT_QPA_PLATFORM=offscreen:configfile=$PWD/fuzz/offscreen-screen.json
  export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
else
  if [[ $target = fuzz_export || $target = fuzz_movie ]] && [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then
    # Every input is exported to files that are synced before they are
    # renamed; in memory that costs nothing.
    export TMPDIR=/dev/shm
  fi
  build=${3:-build-fuzz}
  window=OFF
  limits=(-rss_limit_mb=2048)
  # The movies' encoders ask for their buffers in pieces far below this;
  # the target bounds the sum itself.
  [ "$target" = fuzz_movie ] && limits+=(-malloc_limit_mb=64)
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTELMORA_FUZZ=ON -DTELMORA_WINDOW=$window >/dev/null
fi
cmake --build "$build" --target "$target" make_seeds >/dev/null

seeds=$build/fuzz/seeds/$target
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
"$build/fuzz/make_seeds" "$build/fuzz/seeds"
mkdir -p "$corpus" "$artifacts"
inputs=("$corpus" "$seeds")
[ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
# The movies read recordings, as the export and the window do.
if [ "$target" = fuzz_movie ]; then
  for from in fuzz_export fuzz_window; do
    [ -d "fuzz/regressions/$from" ] && inputs+=("fuzz/regressions/$from")
  done
fi
exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 "${limits[@]}" \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "${inputs[@]}"
