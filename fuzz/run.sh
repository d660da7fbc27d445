#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds from its seed corpus.
# Usage: fuzz/run.sh fuzz_recording|fuzz_events|fuzz_probe SECONDS [BUILD_DIR]
# New inputs gather in BUILD_DIR/corpus/TARGET; a failing input is written to
# BUILD_DIR/artifacts/TARGET/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
seconds=$2
build=${3:-build-fuzz}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTELMORA_FUZZ=ON -DTELMORA_WINDOW=OFF >/dev/null
fi
cmake --build "$build" --target "$target" make_seeds >/dev/null

seeds=$build/fuzz/seeds/$target
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
"$build/fuzz/make_seeds" "$build/fuzz/seeds"
mkdir -p "$corpus" "$artifacts"
exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"
