# Debian packages, sourced by the run and test scripts.
build_packages=(cmake ninja-build g++ qt6-base-dev libgtest-dev fonts-dejavu-core)
# The window tests drive the real program under a private X server, once
# under each window manager.
test_packages=(xvfb xauth openbox icewm fluxbox xdotool wmctrl x11-utils x11-xserver-utils imagemagick python3
  clang libclang-rt-14-dev)
