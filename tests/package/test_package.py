"""Installing and packaging: the install rules into a scratch prefix, the
Debian package made by CPack and, when run as root with CI set, the package
installed on this machine, started from the system path and removed again.

The install is checked for its exact file list, its menu entry
(desktop-file-validate), what `xdg-mime query filetype` calls recordings and
look-alikes, that a one-user install opens recordings and finds its manual
pages only once its bin folder is on PATH (the tests run with a PATH that does
not hold the prefix, as a newcomer's does), the thumbnailer entry's own Exec
line on recordings up to 9.7 GB (the bytes it read counted by the system), the
AppStream metainfo (appstreamcli validate --no-net) and the shell completion,
found by bash-completion and asked for words; the .deb for its fields, its
contents and lintian, with neither error nor warning. Installing the .deb
starts `telmora` from the system path under Xvfb; an already installed
telmora package is left alone and that step skipped.

Usage: test_package.py BUILD_DIR   (a configured and built build folder)
"""

import atexit
import functools
import glob
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from recordings import MARKER, header, solid  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

BUILD = None
APP_ID = "org.telmora.Telmora"
FILE_TYPE = "application/x-telmora-recording"
# What the thumbnailer reads of a recording at most (thumbnail/Thumbnail.h).
THUMBNAIL_BUDGET = 64 << 20


def run(argv, **kwargs):
    kwargs.setdefault("timeout", 300)
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def expected_files():
    """Paths below the prefix, from the build: the fixed files and one per program."""
    with open(os.path.join(BUILD, "packaging", "expected-files.txt")) as f:
        return sorted(line.strip() for line in f if line.strip())


def files_below(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def recording_cases(folder):
    """(file name, bytes, is a recording) for the file type checks."""
    demo = os.path.join(folder, "demo")
    subprocess.run([os.path.join(BUILD, "tools", "make_demo"), demo], check=True, timeout=60)
    with open(demo, "rb") as f:
        demo_bytes = f.read()
    os.remove(demo)
    tiny = header("s", 4, 2) + solid("0.1", 0, 0, 4, 2, 128)
    return [
        ("notes.bin", demo_bytes, True),
        ("no-name-hint", tiny, True),
        ("rec.qzt", tiny, True),
        ("x.qzt", b"some notes, not a recording\n", False),
        ("near.qzt", b"KASPUL02" + tiny[8:], False),
        ("short.qzt", b"KASPUL0", False),
    ]


@functools.cache
def empty_data_home():
    """Keeps the user's own MIME database out of the answers."""
    folder = tempfile.mkdtemp(prefix="telmora-data-home-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


def query_file_type(path, data_dirs, desktop=None):
    """What `xdg-mime query filetype` says, without a desktop (it asks the
    shared MIME database through `mimetype`) or as GNOME (through GLib's `gio`)."""
    env = dict(os.environ, XDG_DATA_DIRS=data_dirs, XDG_DATA_HOME=empty_data_home(),
               GIO_USE_VFS="local")
    for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID"):
        env.pop(name, None)
    if desktop:
        env["XDG_CURRENT_DESKTOP"] = desktop
    done = run(["xdg-mime", "query", "filetype", path], env=env, timeout=30)
    return done.stdout.strip()


def entry_keys(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def desktop_env(data_dirs, desktop=None, **more):
    """An environment that sees the given data folders and none of the user's settings."""
    env = dict(os.environ, XDG_DATA_DIRS=data_dirs, XDG_DATA_HOME=empty_data_home(),
               XDG_CONFIG_HOME=empty_data_home(), XDG_CONFIG_DIRS=empty_data_home(),
               GIO_USE_VFS="local", **more)
    for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID"):
        env.pop(name, None)
    if desktop:
        env["XDG_CURRENT_DESKTOP"] = desktop
    return env


def newcomer_path(prefix):
    """The PATH of someone who has just installed into `prefix`: the
    system's, without the prefix's bin folder, which a login adds later."""
    bin_folder = os.path.join(prefix, "bin")
    return os.pathsep.join(p for p in os.environ["PATH"].split(os.pathsep)
                           if os.path.abspath(p) != bin_folder)


def png_gray(path):
    """(width, height, rows) of an 8-bit grayscale PNG, undoing its row filters."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG"
    at, idat, head = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, color = head[:4]
    assert (depth, color) == (8, 0), f"not 8-bit gray: depth {depth}, color type {color}"
    raw = zlib.decompress(idat)
    rows, previous = [], bytes(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(width):
            a = row[x - 1] if x else 0
            b = previous[x]
            c = previous[x - 1] if x else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def sparse_recording(path, width, height, records, first_rows):
    """A recording of `records` whole-screen records whose pixels are holes
    of the file, black, except the first `first_rows` rows of the first
    record, gray 200: gigabytes that take no room."""
    head = MARKER + bytes([3]) + b"0.5" + b"\0" + struct.pack("<HHHH", 0, 0, width, height) + b"\0"
    with open(path, "wb") as f:
        f.write(header("sparse", width, height))
        for k in range(records):
            f.write(head)
            painted = bytes([200]) * (width * first_rows) if k == 0 else b""
            f.write(painted)
            f.seek(width * height - len(painted), os.SEEK_CUR)
        f.truncate()


def run_counting_reads(argv, env, timeout=60):
    """Runs argv to its end; (exit status, bytes it read through the system,
    what it wrote on standard error)."""
    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        deadline = time.monotonic() + timeout
        try:
            # Waited for without reaping, so that its count is still there.
            while os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is None:
                if time.monotonic() > deadline:
                    raise AssertionError(f"{argv[0]} still running after {timeout} s")
                time.sleep(0.01)
            with open(f"/proc/{proc.pid}/io") as f:
                read = int(dict(line.split(": ") for line in f.read().splitlines())["rchar"])
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        errors.seek(0)
        return proc.returncode, read, errors.read().decode(errors="replace")


# Stand-ins for the package manager's commands, which log their arguments:
# every package is missing, and apt-get update finds its lock held as often
# as LOCKED says (or fails otherwise when LOCKED is "other").
FAKE_COMMANDS = {
    "dpkg-query": "exit 1\n",
    "sudo": 'exec "$@"\n',
    "sleep": 'echo "sleep $*" >> "$LOG"\n',
    "apt-get": """echo "apt-get $*" >> "$LOG"
case " $* " in
  *" update "*)
    if [ "$LOCKED" = other ]; then echo "E: The repository is not signed." >&2; exit 100; fi
    tries=$(cat "$COUNT" 2>/dev/null || echo 0)
    echo $((tries + 1)) > "$COUNT"
    if [ "$tries" -lt "$LOCKED" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
      exit 100
    fi;;
esac
""",
}


class DependenciesTest(unittest.TestCase):
    def test_install_deps_waits_for_the_package_managers_lock_and_says_so(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                              "install-deps.sh")
        lock = "-o DPkg::Lock::Timeout=600"
        cases = [
            # LOCKED, status, the calls in order, whether it says it waits
            ("0", 0, [f"apt-get {lock} update -qq", f"apt-get {lock} install -y -qq cmake"],
             False),
            ("2", 0, [f"apt-get {lock} update -qq", "sleep 5", f"apt-get {lock} update -qq",
                      "sleep 5", f"apt-get {lock} update -qq",
                      f"apt-get {lock} install -y -qq cmake"], True),
            ("other", 1, [f"apt-get {lock} update -qq"], False),
        ]
        for locked, status, calls, waits in cases:
            with self.subTest(locked=locked), tempfile.TemporaryDirectory() as folder:
                for name, body in FAKE_COMMANDS.items():
                    path = os.path.join(folder, name)
                    with open(path, "w") as f:
                        f.write("#!/bin/sh\n" + body)
                    os.chmod(path, 0o755)
                log = os.path.join(folder, "log")
                env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"], LOG=log,
                           COUNT=os.path.join(folder, "count"), LOCKED=locked)
                done = run(["bash", script, "cmake"], env=env, timeout=60)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                with open(log) as f:
                    self.assertEqual(f.read().splitlines(), calls)
                self.assertIn("waiting up to 10 minutes for the package manager's lock",
                              done.stdout)
                self.assertEqual("Waiting for the package manager's lock" in done.stdout, waits,
                                 done.stdout)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="telmora-install-")
        cls.prefix = os.path.join(cls.scratch.name, "prefix")
        done = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def associated_prefix(self, name):
        """A copy of the install with its MIME and desktop databases brought
        up to date, as the README has a one-user install do: a prefix of its
        own, for the databases add files to it."""
        prefix = os.path.join(self.scratch.name, name)
        shutil.copytree(self.prefix, prefix, symlinks=True)
        for tool, folder in (("update-mime-database", "mime"),
                             ("update-desktop-database", "applications")):
            done = run([tool, os.path.join(prefix, "share", folder)])
            self.assertEqual(done.returncode, 0, done.stderr)
        return prefix

    def test_installs_exactly_the_intended_files(self):
        self.assertEqual(files_below(self.prefix), expected_files())
        for relative in expected_files():
            if relative.startswith("bin/"):
                self.assertTrue(os.access(self.path(relative), os.X_OK), relative)

    def test_desktop_entry_validates_and_starts_the_player(self):
        entry = self.path(f"share/applications/{APP_ID}.desktop")
        done = run(["desktop-file-validate", entry])
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        with open(entry) as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        # A file manager hands the recording over as one file name.
        self.assertEqual(keys["Exec"], "telmora %f")
        self.assertEqual(keys["MimeType"], FILE_TYPE + ";")
        self.assertEqual(keys["Terminal"], "false")
        self.assertEqual(keys["Categories"], "AudioVideo;Video;Player;")
        self.assertEqual(keys["Icon"], APP_ID)

    def test_icon_is_an_svg_and_a_48_pixel_png(self):
        root = ET.parse(self.path(f"share/icons/hicolor/scalable/apps/{APP_ID}.svg")).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        with open(self.path(f"share/icons/hicolor/48x48/apps/{APP_ID}.png"), "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(head[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", head[16:24]), (48, 48))

    def test_recordings_are_named_by_their_content_whatever_their_name(self):
        mime = self.path("share/mime")
        done = run(["update-mime-database", mime])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(mime, FILE_TYPE + ".xml")) as f:
            self.assertIn("<comment>TELMORA screen recording</comment>", f.read())

        files = os.path.join(self.scratch.name, "files")
        os.makedirs(files)
        data_dirs = self.path("share") + ":/usr/share"
        for name, data, is_recording in recording_cases(files):
            path = os.path.join(files, name)
            with open(path, "wb") as f:
                f.write(data)
            for desktop in (None, "GNOME"):
                with self.subTest(name=name, desktop=desktop):
                    found = query_file_type(path, data_dirs, desktop)
                    self.assertTrue(found, "xdg-mime gave no answer")
                    self.assertEqual(found == FILE_TYPE, is_recording, found)

    def test_the_one_user_install_needs_its_bin_folder_on_path(self):
        # As the README has it: the databases brought up to date, and then
        # nothing opens a recording with the player, nor finds its manual
        # page, until the prefix's bin folder is on PATH.
        prefix = self.associated_prefix("one-user")
        data_dirs = os.path.join(prefix, "share") + ":/usr/share"
        before = newcomer_path(prefix)
        after = os.path.join(prefix, "bin") + os.pathsep + before
        for path, opens in ((before, False), (after, True)):
            with self.subTest(on_path=opens):
                env = desktop_env(data_dirs, PATH=path)
                env.pop("MANPATH", None)
                done = run(["gio", "mime", FILE_TYPE], env=env, timeout=30)
                self.assertEqual(f"Default application for “{FILE_TYPE}”: {APP_ID}.desktop"
                                 in done.stdout, opens, done.stdout + done.stderr)
                done = run(["man", "-w", "telmora"], env=env, timeout=30)
                self.assertEqual(done.stdout.strip() == os.path.join(
                    prefix, "share", "man", "man1", "telmora.1.gz"), opens, done.stdout + done.stderr)

    def test_the_thumbnailer_entry_runs_its_command(self):
        entry = self.path("share/thumbnailers/telmora.thumbnailer")
        with open(entry) as f:
            self.assertEqual(f.readline().strip(), "[Thumbnailer Entry]")
        keys = entry_keys(entry)
        self.assertEqual(keys["MimeType"], FILE_TYPE + ";")
        self.assertTrue(os.access(self.path(os.path.join("bin", keys["TryExec"])), os.X_OK))
        env = dict(os.environ, PATH=self.path("bin") + os.pathsep + newcomer_path(self.prefix))
        folder = os.path.join(self.scratch.name, "thumbnails")
        os.makedirs(folder)

        def thumbnail(name, data, size, sparse=None):
            """Runs the entry's Exec line as a file manager fills it in;
            (exit status, bytes read, error text, the output folder)."""
            inputs, outputs = (os.path.join(folder, name, part) for part in ("in", "out"))
            os.makedirs(inputs)
            os.makedirs(outputs)
            recording = os.path.join(inputs, name)
            if sparse:
                sparse_recording(recording, *sparse)
            else:
                with open(recording, "wb") as f:
                    f.write(data)
            fields = {"%i": recording, "%o": os.path.join(outputs, "thumbnail.png"), "%s": str(size)}
            argv = [fields.get(word, word) for word in shlex.split(keys["Exec"])]
            self.assertTrue(set(fields) <= set(shlex.split(keys["Exec"])), keys["Exec"])
            status, read, errors = run_counting_reads(argv, env)
            # Nothing written beside the input, nor in the output's folder
            # but the output.
            self.assertEqual(os.listdir(inputs), [name])
            return status, read, errors, outputs

        demo = os.path.join(self.scratch.name, "demo.qzt")
        subprocess.run([os.path.join(BUILD, "tools", "make_demo"), demo], check=True, timeout=60)
        with open(demo, "rb") as f:
            demo_bytes = f.read()
        # A grid of 16 x 12 blocks: the first record gray 128, the second
        # paints the left half 30.
        halves = (header("halves", 64, 48) + solid("", 0, 0, 64, 48, 128) +
                  solid("0.5", 0, 0, 32, 48, 30))
        cases = [
            ("demo.qzt", demo_bytes, 256, None, (256, 192)),
            ("demo-128.qzt", demo_bytes, 128, None, (128, 96)),
            ("halves.qzt", halves, 32, None, (32, 24)),
            ("small.qzt", halves, 256, None, (64, 48)),
            # Nine records of 32767 x 32767 pixels: 9.7 GB, all but a few
            # pages of it holes.
            ("nine-gigabytes.qzt", None, 256, (32767, 32767, 9, 64), (256, 256)),
        ]
        for name, data, size, sparse, (width, height) in cases:
            with self.subTest(name=name, size=size):
                status, read, errors, outputs = thumbnail(name, data, size, sparse)
                self.assertEqual((status, errors), (0, ""))
                self.assertEqual(os.listdir(outputs), ["thumbnail.png"])
                w, h, rows = png_gray(os.path.join(outputs, "thumbnail.png"))
                self.assertEqual((w, h), (width, height))
                self.assertLessEqual(read, THUMBNAIL_BUDGET + (8 << 20))
                if name == "halves.qzt":
                    self.assertEqual(set(rows), {bytes([30]) * 16 + bytes([128]) * 16})
                if sparse:
                    # 64 rows of 32767 are half of the picture's first row.
                    self.assertEqual(rows[0], bytes([100]) * 256)
                    self.assertEqual(rows[-1], bytes(256))

        for name, data in (("notes.qzt", b"some notes, not a recording\n"),
                           ("header-only.qzt", header("h", 8, 4))):
            with self.subTest(name=name):
                status, _, errors, outputs = thumbnail(name, data, 256)
                self.assertEqual(status, 2)
                self.assertIn(name, errors)
                self.assertEqual(os.listdir(outputs), [])

    def test_metainfo_validates_and_names_what_is_installed(self):
        metainfo = self.path(f"share/metainfo/{APP_ID}.metainfo.xml")
        for argv in (["appstreamcli", "validate", "--no-net", metainfo],
                     # With the menu entry it launches, as a software centre reads them.
                     ["appstreamcli", "validate-tree", "--no-net", self.prefix]):
            with self.subTest(argv=argv[1]):
                done = run(argv)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("Validation was successful", done.stdout)
                self.assertNotRegex(done.stdout + done.stderr, r"(?m)^[EWI]: ")
        root = ET.parse(metainfo).getroot()
        self.assertEqual((root.tag, root.get("type")), ("component", "desktop-application"))
        self.assertEqual(root.findtext("id"), APP_ID)
        launchable = root.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertTrue(os.path.isfile(self.path(f"share/applications/{launchable.text}")))
        for tag in ("name", "summary", "metadata_license", "project_license"):
            self.assertTrue(root.findtext(tag), tag)
        self.assertTrue(root.findall("description/p"))
        self.assertEqual(root.find("content_rating").get("type"), "oars-1.1")
        self.assertEqual(sorted(b.text for b in root.findall("provides/binary")),
                         sorted(os.listdir(self.path("bin"))))
        self.assertEqual([m.text for m in root.findall("provides/mediatype")], [FILE_TYPE])

    def test_shell_completion_is_found_and_completes(self):
        # Installed for one user, where bash-completion looks first.
        home = os.path.join(self.scratch.name, "completing")
        shutil.copytree(self.prefix, os.path.join(home, ".local"), symlinks=True)
        folder = os.path.join(home, "files")
        os.makedirs(os.path.join(folder, "sub"))
        for name in ("a.qzt", "LOUD.QZT", "-x.qzt", "b.mp4", "notes.txt"):
            open(os.path.join(folder, name), "w").close()
        env = {"HOME": home, "PATH": os.path.join(home, ".local", "bin") + os.pathsep +
               newcomer_path(self.prefix), "XDG_DATA_DIRS": "/usr/share"}
        script = (
            "source /usr/share/bash-completion/bash_completion\n"
            '__load_completion "$1" || exit 3\n'
            'registered=$(complete -p "$1") || exit 4\n'
            "func=${registered#*-F }; func=${func%% *}\n"
            'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
            '"$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"\n'
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n")

        def complete(*words):
            done = run(["bash", "-c", script, "bash", *words], cwd=folder, env=env, timeout=30)
            self.assertEqual(done.returncode, 0, f"{words}: {done.stderr}")
            return set(done.stdout.split())

        recordings = {"a.qzt", "LOUD.QZT", "-x.qzt", "sub"}
        cases = [
            (("telmora", ""), recordings),
            (("telmora", "--a"), {"--at"}),
            (("telmora", "--at", ""), set()),
            (("telmora-probe", "--"), {"--json", "--records", "--changes", "--help", "--version", "--"}),
            (("telmora-probe", "a.qzt", "--changes", ""), set()),
            (("telmora", "--idle-limit", ""), set()),
            (("telmora-probe", "--", ""), recordings),
            (("telmora-probe", "--", "-"), {"-x.qzt"}),
            (("telmora-export", "a.qzt", "--format", ""), {"gif", "mp4", "webm", "mkv", "y4m", "png"}),
            (("telmora-export", "a.qzt", "--format", "m"), {"mp4", "mkv"}),
            (("telmora-export", "a.qzt", "-o", ""), {"b.mp4", "sub"}),
            (("telmora-export", "a.qzt", "--from", ""), set()),
            (("telmora-export", "a.qzt", "--a"), {"--at", "--as-recorded"}),
            (("telmora-export", "a"), {"a.qzt"}),
            (("telmora-thumbnail", "a.qzt", "--size", ""), {"128", "256", "512", "1024"}),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), expected)
        # Every option a program's help names, the completion offers.
        for program in os.listdir(self.path("bin")):
            with self.subTest(program=program):
                usage = run([self.path(f"bin/{program}"), "--help"], check=True).stdout
                named = set()
                for line in usage.splitlines():
                    if line.lstrip().startswith("-"):
                        named |= {o for o in re.findall(r"(?<![\w-])--?[a-z][a-z-]*", line)
                                  if o.startswith("--") or o == "-o"}
                self.assertTrue(named)
                self.assertLessEqual(named, complete(program, "-"))

    def test_a_file_manager_opens_a_recording_in_the_player(self):
        prefix = self.associated_prefix("associated")
        data_dirs = os.path.join(prefix, "share") + ":/usr/share"
        for desktop in (None, "GNOME"):
            with self.subTest(desktop=desktop):
                done = run(["xdg-mime", "query", "default", FILE_TYPE],
                           env=desktop_env(data_dirs, desktop), timeout=30)
                self.assertEqual(done.stdout.strip(), APP_ID + ".desktop", done.stderr)

        entry = os.path.join(prefix, "share", "applications", APP_ID + ".desktop")
        files = os.path.join(self.scratch.name, "launched")
        os.makedirs(files)
        recording = os.path.join(files, "a recording.qzt")
        with open(recording, "wb") as f:
            f.write(header("launched", 64, 48) + solid("", 0, 0, 64, 48, 128))
        x = XSession()
        self.addCleanup(x.close)
        env = desktop_env(data_dirs, DISPLAY=x.env["DISPLAY"], XDG_RUNTIME_DIR=x.runtime,
                          HOME=x.home, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"])
        env.pop("QT_QPA_PLATFORM", None)
        # gio starts the entry's command and returns; the player keeps the
        # output it was given, so none is read.
        done = subprocess.run(["gio", "launch", entry, recording], env=env, timeout=30,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0)

        def launched():
            listing = x.cmd(["xprop", "-root", "_NET_CLIENT_LIST"])
            ids = listing.split("#", 1)[1].split(",") if "#" in listing else []
            return [w.strip() for w in ids if x.caption(w.strip()) == "TELMORA - [launched] 64x48"]

        wid = wait_for(launched, 20, what="a window with the launched recording")[0]
        pid = int(x.cmd(["xprop", "-id", wid, "_NET_WM_PID"]).split("=")[1])
        self.addCleanup(lambda: os.kill(pid, 9))
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.join(prefix, "bin", "telmora"))
        # What a task bar matches the window with its entry by, and shows for it.
        wm_class = x.cmd(["xprop", "-id", wid, "WM_CLASS"]).split("=", 1)[1]
        self.assertEqual(wm_class.split(",")[-1].strip().strip('"'),
                         entry_keys(entry).get("StartupWMClass", APP_ID))
        icons = x.cmd(["xprop", "-id", wid, "_NET_WM_ICON"])
        for size in (16, 32, 48):
            self.assertIn(f"Icon ({size} x {size})", icons)


@functools.cache
def debian_package():
    for old in glob.glob(os.path.join(BUILD, "telmora_*.deb")):
        os.remove(old)
    done = run(["cpack", "-G", "DEB"], cwd=BUILD)
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    return glob.glob(os.path.join(BUILD, "telmora_*.deb"))


def package_field(deb, name):
    return run(["dpkg-deb", "-f", deb, name], check=True).stdout.strip()


class PackageTest(unittest.TestCase):
    def setUp(self):
        found = debian_package()
        self.assertEqual(len(found), 1, found)
        self.deb = found[0]

    def test_file_name_and_control_fields(self):
        version = package_field(self.deb, "Version")
        arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"telmora_{version}_{arch}.deb")
        self.assertEqual(package_field(self.deb, "Package"), "telmora")
        self.assertEqual(package_field(self.deb, "Architecture"), arch)
        self.assertRegex(package_field(self.deb, "Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>\s]+>$")
        self.assertEqual(package_field(self.deb, "Section"), "video")
        self.assertEqual(package_field(self.deb, "Recommends"), "qt6-wayland")
        summary, *paragraph = package_field(self.deb, "Description").splitlines()
        self.assertTrue(summary)
        self.assertTrue(paragraph)
        for format_name in ("GIF", "MP4", "WebM", "MKV", "YUV4MPEG2", "PNG"):
            self.assertIn(format_name, " ".join(paragraph))
        # Worked out from the binaries, not written by hand.
        depends = package_field(self.deb, "Depends")
        for library in ("libc6", "libstdc++6", "libqt6widgets6"):
            self.assertRegex(depends, rf"(^|, ){re.escape(library)} \(>= ")

    def test_contents_are_exactly_the_intended_files_owned_by_root(self):
        files, folders = {}, set()
        for line in run(["dpkg-deb", "-c", self.deb], check=True).stdout.splitlines():
            mode, owner, _size, _date, _time, name = line.split(maxsplit=5)
            self.assertEqual(owner, "root/root", line)
            name = name.removeprefix(".")
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
                folders.add(name.rstrip("/"))
            else:
                files[name] = mode
        wanted = ["/usr/" + path for path in expected_files()]
        self.assertEqual(sorted(files), wanted)
        for name, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if name.startswith("/usr/bin/") else "-rw-r--r--",
                             name)
        parents = set()
        for name in wanted:
            while (name := os.path.dirname(name)) != "/":
                parents.add(name)
        self.assertEqual(folders, parents, "no folder beyond those the files need")

    def test_lintian_finds_no_error_nor_warning(self):
        # lintian leaves a cache of its own in the temporary folder.
        with tempfile.TemporaryDirectory(prefix="telmora-lintian-") as scratch:
            done = run(["lintian", "--fail-on", "error,warning", "--display-info", self.deb],
                       env=dict(os.environ, TMPDIR=scratch))
        print(f"\nlintian {os.path.basename(self.deb)}:\n" + (done.stdout or "(nothing)\n"),
              file=sys.stderr)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")


def package_state():
    done = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "telmora"])
    return done.stdout.strip() if done.returncode == 0 else ""


@unittest.skipUnless(os.geteuid() == 0 and os.environ.get("CI"),
                     "installs on this machine only when run as root with CI set")
class SystemInstallTest(unittest.TestCase):
    def setUp(self):
        state = package_state()
        if state not in ("", "un"):
            self.skipTest(f"a telmora package is already here ({state}); leaving it as it is")
        found = debian_package()
        self.assertEqual(len(found), 1, found)
        self.deb = found[0]
        self.files = ["/usr/" + path for path in expected_files()]
        self.addCleanup(self.purge)

    def purge(self):
        if package_state() not in ("", "un"):
            run(["dpkg", "--purge", "telmora"])

    def test_installs_starts_from_the_system_path_and_removes_cleanly(self):
        done = run(["dpkg", "-i", self.deb])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(package_state(), "ii")
        self.assertEqual(shutil.which("telmora"), "/usr/bin/telmora")
        for path in self.files:
            self.assertTrue(os.path.isfile(path), path)

        with tempfile.TemporaryDirectory(prefix="telmora-system-") as scratch:
            recording = os.path.join(scratch, "notes.bin")
            with open(recording, "wb") as f:
                f.write(header("s", 4, 2) + solid("0.1", 0, 0, 4, 2, 128))
            # dpkg's triggers brought the system's MIME database up to date.
            self.assertTrue(os.path.exists(f"/usr/share/mime/{FILE_TYPE}.xml"))
            self.assertEqual(query_file_type(recording, "/usr/local/share:/usr/share"), FILE_TYPE)

            x = XSession()
            self.addCleanup(shutil.rmtree, x.runtime, True)
            self.addCleanup(x.close)
            proc = x.start(["telmora"], cwd=scratch)
            try:
                wid = wait_for(lambda: x.windows_of(proc.pid), 20, what="the window")[0]
                wait_for(lambda: x.caption(wid) == "TELMORA", 10, what="the caption")
            finally:
                proc.kill()
                proc.wait(timeout=10)
            x.close()

            done = run(["dpkg", "-r", "telmora"])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn(package_state(), ("", "un"))
            self.assertEqual([path for path in self.files if os.path.lexists(path)], [])
            self.assertFalse(os.path.exists(f"/usr/share/mime/{FILE_TYPE}.xml"))
            self.assertNotEqual(query_file_type(recording, "/usr/local/share:/usr/share"),
                                FILE_TYPE)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    if not os.path.exists(os.path.join(BUILD, "packaging", "expected-files.txt")):
        sys.exit(f"{BUILD} has no packaging: configure it with -DTELMORA_PACKAGING=ON")
    unittest.main(verbosity=2)
