#!/usr/bin/env bash
# Installs what is missing, builds, puts the demo recording in place as
# test.qzt in the repository's folder and starts the player with the
# arguments given (a recording to open, for instance) in the folder this was
# run from, so that a relative FILE is taken from there.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a desktop session, or in a virtual one with: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
root=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$root"
  source scripts/packages.sh
  bash scripts/install-deps.sh "${build_packages[@]}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j "$(nproc)" --target telmora telmora-probe telmora-export telmora-thumbnail make_demo
  [ -e test.qzt ] || build/tools/make_demo test.qzt
)
exec "$root/build/window/telmora" "$@"
