#!/usr/bin/env bash
# Builds and runs the benchmark on Qt's offscreen platform and on a private
# X server, where mpv plays the same frames as the peer, then the companion
# commands' benchmark. Usage: bench/run.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/install-deps.sh "${build_packages[@]}" "${bench_packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target telmora_bench telmora_seek_bench telmora_companions_bench telmora_movie_bench \
  telmora_page_recordings telmora-export make_demo >/dev/null
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT
export XDG_RUNTIME_DIR=$runtime QT_LOGGING_RULES='qt.qpa.*=false'

echo "### Qt offscreen platform"
# The window stays within its screen; the offscreen platform's own screen is
# 800x800, too small for the full-HD case, so it gets the Xvfb screen's size.
QT_QPA_PLATFORM=offscreen:configfile=bench/offscreen-screen.json build/bench/telmora_bench "$@"

echo
echo "### X server (Xvfb, 96 dpi)"
exec 3< <(:)
display_file=$runtime/display
Xvfb -displayfd 3 -screen 0 2560x1600x24 -dpi 96 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
export DISPLAY=:$(tr -d '\n' <"$display_file")
echo 'Xft.dpi: 96' | xrdb -merge
QT_QPA_PLATFORM=xcb build/bench/telmora_bench "$@"

echo
echo "### Moving through a recording"
build/bench/telmora_seek_bench "$@"

echo
echo "### Companion commands"
build/bench/telmora_companions_bench "$@"

echo
echo "### Movies, beside ffmpeg"
build/bench/telmora_movie_bench "$@"

echo
echo "### Web pages in headless Chromium"
python3 bench/page_bench.py build
