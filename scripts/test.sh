#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain suite, the
# install rules and the Debian package made from that build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, the reader's and the
# player's tests cross-built for Windows and run under Wine, and each fuzz
# target for a minute from its seed corpus.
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
# The package checks below use this build.
suite build -DTELMORA_PACKAGING=ON
echo "== package"
# Installs into a scratch prefix and checks the .deb; as root with CI set it
# also installs the .deb here, starts the player from the system path and
# removes it again.
started=$SECONDS
python3 tests/package/test_package.py build
echo "package checks: $((SECONDS - started)) s"
echo "== sanitized"
suite build-asan -DTELMORA_SANITIZE=ON
echo "== windows"
bash scripts/test-windows.sh build-windows

echo "== fuzzing, ${TELMORA_FUZZ_SECONDS:-60} s per target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTELMORA_FUZZ=ON -DTELMORA_WINDOW=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
# The target through the real window needs a build with the window on.
CC=clang CXX=clang++ cmake -S . -B build-fuzz-window -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTELMORA_FUZZ=ON -DTELMORA_WINDOW=ON >/dev/null
cmake --build build-fuzz-window -j "$jobs" --target fuzz_window make_seeds
status=0
targets=(fuzz_recording fuzz_events fuzz_probe fuzz_export fuzz_movie fuzz_page fuzz_window)
pids=()
logs=()
for target in "${targets[@]}"; do
  dir=build-fuzz
  [ "$target" = fuzz_window ] && dir=build-fuzz-window
  logs+=("$dir/$target.log")
  bash fuzz/run.sh "$target" "${TELMORA_FUZZ_SECONDS:-60}" "$dir" >"$dir/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  log=${logs[$i]}
  if wait "${pids[$i]}"; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no failure"
  else
    echo "$target FAILED:"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
