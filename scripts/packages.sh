# Debian packages, sourced by the run and test scripts.
build_packages=(cmake ninja-build g++ qt6-base-dev libgtest-dev fonts-dejavu-core)
# The window tests drive the real program under a private X server.
test_packages=(xvfb xauth openbox xdotool wmctrl x11-utils x11-xserver-utils imagemagick python3
  clang libclang-rt-14-dev
  # The export tests read the exported stream back with it.
  ffmpeg)
