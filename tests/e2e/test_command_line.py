"""The player's command line: help and version with no display at all, the
mistakes it refuses with a display or without, no display at all, the
toolkit's options beside a file, and the run script without a display.

Usage: test_command_line.py PATH_TO_TELMORA VERSION [unittest arguments]
"""

import os
import subprocess
import sys
import tempfile
import unittest

from recordings import header, solid
from xsession import XSession, wait_for

PROGRAM = None
VERSION = None
RUN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "run.sh")


def without_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


def unused_display():
    """An X display name that no server answers: neither its socket file nor
    its abstract socket exists."""
    with open("/proc/net/unix") as sockets:
        listening = sockets.read()
    for number in range(300, 400):
        socket = f"/tmp/.X11-unix/X{number}"
        if not os.path.exists(socket) and "@" + socket not in listening:
            return f":{number}"
    raise RuntimeError("no display number is free")


def one_recording(folder):
    path = os.path.join(folder, "one.qzt")
    with open(path, "wb") as f:
        f.write(header("one", 64, 48) + solid("", 0, 0, 64, 48, 1))
    return path


class NoDisplayTest(unittest.TestCase):
    def run_program(self, *args):
        return subprocess.run([PROGRAM, *args], env=without_display(), capture_output=True,
                              text=True, timeout=30)

    def test_help_and_version_need_no_window(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                done = self.run_program(flag)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertTrue(done.stdout.startswith("Usage: telmora [OPTION]... [--] [FILE]\n"),
                                done.stdout)
                for named in ("--version", "Ctrl+O", "-platform"):
                    self.assertIn(named, done.stdout)
        done = self.run_program("--version")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"telmora {VERSION}\n", ""))
        # Help wins over a mistake before it.
        self.assertEqual(self.run_program("a", "b", "--help").returncode, 0)

    def test_a_failed_write_of_help_or_version_says_why(self):
        for flag in ("--help", "--version"):
            with self.subTest(flag=flag), open("/dev/full", "w") as full:
                done = subprocess.run([PROGRAM, flag], env=without_display(), stdout=full,
                                      stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr,
                                 "telmora: cannot write standard output: No space left on device.\n")

    def test_a_wrong_argument_is_one_line_and_status_2(self):
        for args, said in ((["--bogus"], "telmora: unknown option --bogus; see --help."),
                           (["a.qzt", "b.qzt"], "telmora: one FILE at a time, not 2."),
                           (["--at", "1e2", "a.qzt"], "telmora: --at 1e2: must be a time"),
                           (["--at", "0:12"], "telmora: --at 0:12 needs a FILE to show it in.")):
            with self.subTest(args=args):
                done = self.run_program(*args)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith(said), done.stderr)

    def test_no_display_at_all_is_one_line_naming_both_and_status_1(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = one_recording(scratch)
            for env in (without_display(), dict(without_display(), DISPLAY=unused_display()),
                        dict(without_display(), DISPLAY="", WAYLAND_DISPLAY="")):
                with self.subTest(display=env.get("DISPLAY")):
                    done = subprocess.run([PROGRAM, "--at", "0:01", path], env=env,
                                          capture_output=True, text=True, timeout=30)
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                    lines = done.stderr.splitlines()
                    self.assertEqual(len(lines), 1, done.stderr)
                    self.assertTrue(lines[0].startswith("telmora: no display"), lines[0])
                    for named in ("DISPLAY", "WAYLAND_DISPLAY"):
                        self.assertIn(named, lines[0])

    def test_the_run_script_without_a_display_says_how_to_get_one(self):
        # It stops before installing or building anything.
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run(["bash", RUN_SCRIPT], env=without_display(), cwd=scratch,
                                  capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertIn("no display", lines[0])
        self.assertIn("xvfb-run", lines[0])


class WithDisplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XSession()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_more_than_one_file_or_an_unknown_option_is_one_line_and_status_2(self):
        for args, said in ((["a.qzt", "b.qzt"], "telmora: one FILE at a time, not 2."),
                           (["-style", "Fusion", "a.qzt", "--", "b.qzt"],
                            "telmora: one FILE at a time, not 2."),
                           (["-x"], "telmora: unknown option -x"),
                           (["--at", "x", "a.qzt"], "telmora: --at x: must be a time")):
            with self.subTest(args=args):
                done = subprocess.run([PROGRAM, *args], env=self.x.env, capture_output=True,
                                      text=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith(said), lines[0])

    def test_the_toolkits_display_option_beside_a_file_and_a_time(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "shown.qzt")
            with open(path, "wb") as f:
                f.write(header("shown", 64, 48) + solid("", 0, 0, 64, 48, 1))
            env = dict(self.x.env)
            display = env.pop("DISPLAY")
            proc = subprocess.Popen([PROGRAM, "-display", display, "--at", "0:00.5", path], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wid = wait_for(lambda: self.x.windows_of(proc.pid), 20, what="the window")[0]
                wait_for(lambda: self.x.caption(wid) == "TELMORA - [shown] 64x48", 10,
                         what="the recording named after the option")
            finally:
                proc.kill()
                proc.wait(timeout=10)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
