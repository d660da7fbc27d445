#!/usr/bin/env bash
# Cross-builds the reader, the player, the companion commands and their tests
# for 64-bit Windows with MinGW-w64 and runs the tests under Wine, without a
# display. The window is not built: no MinGW build of Qt is packaged. GoogleTest (built
# from Debian's sources with the same compiler) and the Wine prefix are made
# once and kept in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/${1:-build-windows}
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

gtest=$out/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j "$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi

cmake -S . -B "$out/telmora" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMORA_WERROR=ON -DTELMORA_WINDOW=OFF \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build "$out/telmora" -j "$jobs" --target recording_tests player_tests probe_tests \
  export_tests telmora-probe telmora-export

export WINEPREFIX=$out/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Stop this prefix's server when done, so nothing is left running.
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
ctest --test-dir "$out/telmora" -R '^(recording|player|probe|export)_tests$' --output-on-failure
