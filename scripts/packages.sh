# Debian packages, sourced by the run and test scripts.
# rsvg-convert renders the window's icons from their SVG when the window is
# built; the menu entry's 48-pixel icon is one of them.
# telmora-export writes GIF through giflib and video through libavformat and
# libavcodec; web pages with the reader and the player built for the browser
# by emscripten, and the recording in them compressed by zlib; the tests read
# its PNG pictures back with stb_image.
build_packages=(cmake ninja-build g++ qt6-base-dev libgtest-dev libstb-dev fonts-dejavu-core librsvg2-bin
  pkg-config libgif-dev libavformat-dev libavcodec-dev libavutil-dev emscripten zlib1g-dev)
# The window tests drive the real program under a private X server, once
# under each window manager, and under weston with the toolkit's Wayland
# platform. The package checks validate the menu entry and the AppStream
# metainfo, ask the MIME database what a file is (xdg-mime answers through
# mimetype, or gio as GNOME), start the player through the entry with gio,
# find the manual pages with man, ask bash-completion for completions, and
# build and check the Debian package (cpack finds libraries with
# dpkg-shlibdeps and file). The reader's and the player's tests are also
# cross-built for Windows and run under Wine. The export tests read the
# exported stream back with ffmpeg, and its videos with ffprobe; the videos are
# also played in headless Chromium, and so are the web pages. xclip reads back
# what the player copied.
test_packages=(xvfb xauth openbox icewm fluxbox xdotool wmctrl xclip x11-utils x11-xserver-utils
  weston qt6-wayland
  imagemagick python3
  clang libclang-rt-14-dev
  desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl libglib2.0-bin
  appstream bash-completion man-db
  dpkg-dev file lintian
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 wine
  ffmpeg chromium)
# The benchmarks run beside players of their own kind: mpv plays the same
# frames and timed records, feh shows the same first picture, also with a
# session bus and under openbox as on a desktop; linux-perf is for profiling
# what they measure (perf record -g). They also need the X server, ffmpeg,
# and Chromium with Python for the page, as the tests do.
bench_packages=(xvfb x11-xserver-utils mpv feh dbus-daemon openbox linux-perf ffmpeg chromium python3)
