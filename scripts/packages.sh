# Debian packages, sourced by the run and test scripts.
build_packages=(cmake ninja-build g++ qt6-base-dev libgtest-dev fonts-dejavu-core)
# The window tests drive the real program under a private X server; the
# reader's and the player's tests are also cross-built for Windows and run
# under Wine.
test_packages=(xvfb xauth openbox xdotool wmctrl x11-utils x11-xserver-utils imagemagick python3
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix googletest wine64 wine)
