#!/usr/bin/env bash
# Installs what is missing, builds, puts the demo recording in place as
# test.qzt and starts the player, with the arguments given (a recording to
# open, for instance).
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a desktop session, or in a virtual one with: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/install-deps.sh "${build_packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target telmora telmora-probe telmora-export make_demo
[ -e test.qzt ] || build/tools/make_demo test.qzt
exec build/window/telmora "$@"
