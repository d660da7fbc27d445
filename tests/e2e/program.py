"""What the tests of the real program share: the program under test, the
places of its controls, a scratch folder, and starting the program and
opening a recording as a user does.

A test module calls take_program() before unittest.main(): the program's
path is its first argument."""

import os
import sys
import tempfile
import unittest

from xsession import wait_for

PROGRAM = None

# Centres of the controls, in client pixels at 96 dpi, and the strip's height.
TEXT1 = (80, 9)
OPEN = (224, 8)
STEP = (400, 8)
PLAY = (488, 8)
CHECK = (408, 32)
STRIP = 45


def take_program():
    """Takes the program's path off the command line."""
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv.pop(1))


class ProgramTest(unittest.TestCase):
    """A test of the program in a session of its own, `self.x`, taken with
    use(); the recordings it writes and the program it starts share a
    scratch folder."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def use(self, session):
        """The session this test runs in, closed when it ends."""
        self.x = session
        self.addCleanup(session.close)
        return session

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def start(self, *args, env=None, **kwargs):
        """Starts the program, which is ended when the test ends."""
        proc = self.x.start_program([PROGRAM, *args], cwd=self.dir.name, env=env, **kwargs)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def type_path(self, path):
        """Replaces the text of the path field, which has the keys."""
        self.x.keys("ctrl+a", "BackSpace")
        self.x.type(path)


class WindowTest(ProgramTest):
    """The program's window under X, found by the process that shows it."""

    def launch(self, *args, caption="TELMORA", env=None):
        proc = self.start(*args, env=env)
        wid = wait_for(lambda: self.x.windows_of(proc.pid), 20, what="the window")[0]
        wait_for(lambda: self.x.caption(wid) == caption, 10, what=f"the caption {caption!r}")
        return proc, wid

    def open_path(self, wid, path, text=TEXT1, open_=OPEN):
        """Types a path into the field and clicks Open, at the places given."""
        self.x.click(wid, *text)
        self.type_path(path)
        self.x.click(wid, *open_)

    def message_box(self, proc, main):
        return wait_for(lambda: [w for w in self.x.windows_of(proc.pid) if w != main],
                        10, what="a message box")[0]

    def dismiss(self, box):
        self.x.activate(box)
        self.x.keys("Return")

    def dismiss_all(self, proc, main):
        for box in [w for w in self.x.windows_of(proc.pid) if w != main]:
            self.dismiss(box)
