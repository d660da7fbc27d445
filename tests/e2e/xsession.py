"""A private X server with a window manager, and the few X requests the
window tests need: starting programs on it, finding a process's windows,
reading captions, frame extents and the work area, grabbing pixels, asking
the window manager for a window state, and real input through XTEST
(xdotool)."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def start_process(argv, env, stderr=subprocess.DEVNULL, **kwargs):
    """Starts a program that ends when the test does, however the test ends."""
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                            preexec_fn=_die_with_parent, **kwargs)


def wait_for(predicate, timeout, interval=0.01, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# The window managers the window is tried under, as started after the server.
# Each gets a home of its own: fluxbox writes its settings there on first start.
WINDOW_MANAGERS = {
    "openbox": ["openbox"],
    "icewm": ["icewm"],
    "fluxbox": ["fluxbox"],
}


class PrivateServer:
    """Xvfb on a display of its own, with a runtime folder and a home of
    its own, for a session to start its programs in, and real input on it.
    The program under test runs in `program_env`: the server's own, unless
    a session runs it elsewhere."""

    def __init__(self, screen, dpi):
        self.procs = []
        self.runtime = tempfile.mkdtemp(prefix="telmora-xdg-")
        os.chmod(self.runtime, 0o700)
        self.home = tempfile.mkdtemp(prefix="telmora-home-")
        read_fd, write_fd = os.pipe()
        # Without -noreset the server starts afresh whenever its last client
        # leaves, as xrdb does: a window manager connecting just then finds
        # no display, and the resources are gone.
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{screen}x24",
             "-dpi", str(dpi), "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        self.procs.append(server)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(),
                        XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.program_env = self.env

    def start(self, argv, env=None, **kwargs):
        return start_process(argv, dict(self.env, **(env or {})), **kwargs)

    def start_program(self, argv, env=None, **kwargs):
        return start_process(argv, dict(self.program_env, **(env or {})), **kwargs)

    def cmd(self, argv, timeout=10):
        done = subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout)
        return done.stdout.decode(errors="replace")

    # Input, through XTEST as a user's would arrive.
    def keys(self, *keys):
        self.cmd(["xdotool", "key", *keys])

    def type(self, text):
        self.cmd(["xdotool", "type", "--delay", "5", text], timeout=30)

    def click_at(self, x, y):
        """Clicks at a point of the screen once the pointer is seen there:
        some servers take a button where they last saw the pointer."""
        self.cmd(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.2)
        self.cmd(["xdotool", "click", "1"])
        time.sleep(0.2)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=5)
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)


class XSession(PrivateServer):
    """The server with a window manager, or with none when `wm` is None."""

    def __init__(self, wm="openbox", screen="2560x1600", dpi=96, env=None):
        super().__init__(screen, dpi)
        self.env.update(env or {})
        self.wm = wm
        subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n".encode(), env=self.env,
                       check=True, timeout=10)
        if wm is None:
            return
        self.procs.append(self.start(WINDOW_MANAGERS[wm]))
        # Ready once it names itself and has worked out the room left to
        # windows beside its own panels, which the program sizes against.
        wait_for(lambda: "window id" in self.cmd(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]) and
                 "=" in self.cmd(["xprop", "-root", "_NET_WORKAREA"]),
                 10, what="the window manager")

    # Windows and their properties.
    def windows_of(self, pid):
        if self.wm is None:
            # No window manager keeps a list of clients: the shown windows
            # that name the process as theirs.
            return self.cmd(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).split()
        listing = self.cmd(["xprop", "-root", "_NET_CLIENT_LIST"])
        if "#" not in listing:
            return []
        found = []
        for token in listing.split("#", 1)[1].split(","):
            wid = token.strip()
            if wid and f"= {pid}" in self.cmd(["xprop", "-id", wid, "_NET_WM_PID"]):
                found.append(wid)
        return found

    def caption(self, wid):
        out = self.cmd(["xprop", "-id", wid, "_NET_WM_NAME"])
        if "=" not in out:
            return None
        value = out.split("=", 1)[1].strip()
        return value[1:-1] if value.startswith('"') else value

    def frame_extents(self, wid):
        out = self.cmd(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"])
        left, right, top, bottom = (int(v) for v in out.split("=", 1)[1].split(","))
        return left, right, top, bottom

    def top_level(self, wid):
        """The child of the root that holds a window: its frame, if framed."""
        while True:
            tree = self.cmd(["xwininfo", "-tree", "-id", wid])
            root = tree.split("Root window id:", 1)[1].split()[0]
            parent = tree.split("Parent window id:", 1)[1].split()[0]
            if parent == root:
                return wid
            wid = parent

    def watch_root(self):
        """Starts noting what happens to the root's children; the RootWatch
        returned tells their sizes when first mapped."""
        return RootWatch(self)

    def work_area(self):
        """The part of the screen the window manager leaves to windows: x, y, w, h."""
        out = self.cmd(["xprop", "-root", "_NET_WORKAREA"])
        return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4])

    def outer_geometry(self, wid):
        """The window with its frame, as the user sees it: x, y, w, h."""
        left, right, top, bottom = self.frame_extents(wid)
        x, y, w, h = self.client_geometry(wid)
        return x - left, y - top, w + left + right, h + top + bottom

    def client_geometry(self, wid):
        info = {}
        for line in self.cmd(["xwininfo", "-id", wid]).splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def grab(self, wid):
        """The client area as the user sees it: rows of (r, g, b)."""
        x, y, w, h = self.client_geometry(wid)
        raw = subprocess.run(
            ["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
            env=self.env, capture_output=True, timeout=20, check=True).stdout
        return Image(raw, w, h)

    def click(self, wid, x, y):
        """Clicks at a point of a window's client area."""
        self.cmd(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"])

    def drag(self, x, y, to_x, to_y, steps=10):
        """Presses the first button at a point of the screen and moves to another."""
        self.cmd(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"])
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.cmd(["xdotool", "mousemove", str(x + (to_x - x) * i // steps),
                      str(y + (to_y - y) * i // steps)])
            time.sleep(0.02)
        self.cmd(["xdotool", "mouseup", "1"])
        time.sleep(0.2)

    def request_state(self, wid, action, states):
        """Asks the window manager to add or remove window states, as a pager would."""
        self.cmd(["wmctrl", "-i", "-r", wid, "-b", f"{action},{states}"])

    def activate(self, wid):
        # --sync would wait for ever on a window that is already active.
        self.cmd(["xdotool", "windowactivate", wid])
        time.sleep(0.2)


class RootWatch:
    """xev on the root window: the windows created, configured and mapped
    there, as the window manager's frames are."""

    def __init__(self, session):
        self.log = tempfile.NamedTemporaryFile(mode="w+", suffix=".xev")
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
            env=session.env, stdout=self.log, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        session.procs.append(self.proc)
        # Watching once a change of the root's own is seen.
        def seen():
            session.cmd(["xprop", "-root", "-f", "_TELMORA_WATCH", "8s", "-set", "_TELMORA_WATCH", "1"])
            return "_TELMORA_WATCH" in self.text()
        wait_for(seen, 10, interval=0.05, what="xev watching the root")

    def text(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def sizes_when_mapped(self, wid):
        """Each (width, height) the window had when it was mapped, in order."""
        wid = int(wid, 16)
        size, mapped = None, []
        for event in self.text().split("\n\n"):
            words = event.replace(",", " ").split()
            if not words or f"{wid:#x}" not in self._windows(words):
                continue
            if words[0] in ("CreateNotify", "ConfigureNotify") and "width" in words:
                size = (int(words[words.index("width") + 1]), int(words[words.index("height") + 1]))
            elif words[0] == "MapNotify":
                mapped.append(size)
        return mapped

    @staticmethod
    def _windows(words):
        # The window an event is about: the last "window" field names it.
        at = [i for i, w in enumerate(words) if w == "window"]
        return {words[at[-1] + 1]} if at else set()


def memory_kb(pid):
    """VmRSS and VmHWM of a process, in kB."""
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                found[key] = int(value.split()[0])
    return found


class Image:
    def __init__(self, raw, width, height):
        self.raw, self.width, self.height = raw, width, height

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.raw[i:i + 3])
