#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain suite, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# reader's and the player's tests cross-built for Windows and run under Wine,
# and each fuzz target for a minute from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/install-deps.sh "${build_packages[@]}" "${test_packages[@]}"

jobs=$(nproc)
suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMORA_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain"
suite build
echo "== sanitized"
suite build-asan -DTELMORA_SANITIZE=ON
echo "== windows"
bash scripts/test-windows.sh build-windows

echo "== fuzzing, ${TELMORA_FUZZ_SECONDS:-60} s per target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTELMORA_FUZZ=ON -DTELMORA_WINDOW=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
status=0
pids=()
for target in fuzz_recording fuzz_events; do
  bash fuzz/run.sh "$target" "${TELMORA_FUZZ_SECONDS:-60}" build-fuzz >"build-fuzz/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  target=$([ "$i" -eq 0 ] && echo fuzz_recording || echo fuzz_events)
  if wait "${pids[$i]}"; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "build-fuzz/$target.log" | awk '{print $2}') runs, no failure"
  else
    echo "$target FAILED:"
    tail -n 40 "build-fuzz/$target.log"
    status=1
  fi
done
exit $status
