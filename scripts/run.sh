#!/usr/bin/env bash
# Installs what is missing, builds, puts the demo recording in place as
# test.qzt and starts the player.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/install-deps.sh "${build_packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target telmora telmora-probe telmora-export make_demo
[ -e test.qzt ] || build/tools/make_demo test.qzt
exec build/window/telmora
