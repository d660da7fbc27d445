"""The real program under Xvfb and openbox, driven with real X input.

Usage: test_window.py PATH_TO_TELMORA
"""

import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

from recordings import header, solid
from xsession import XSession, wait_for

PROGRAM = None

# Centres of the controls, in client pixels at 96 dpi.
TEXT1 = (80, 9)
OPEN = (224, 8)
STEP = (400, 8)
PLAY = (488, 8)
CHECK = (408, 32)


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession()
        self.addCleanup(self.x.close)
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def launch(self):
        proc = self.x.start([PROGRAM], cwd=self.dir.name)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        wid = wait_for(lambda: self.x.windows_of(proc.pid), 20, what="the window")[0]
        wait_for(lambda: self.x.caption(wid) == "TELMORA", 10, what="the caption")
        return proc, wid

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def open_path(self, wid, path):
        self.x.click(wid, *TEXT1)
        self.x.keys("ctrl+a", "BackSpace")
        self.x.type(path)
        self.x.click(wid, *OPEN)

    def message_box(self, proc, main):
        return wait_for(lambda: [w for w in self.x.windows_of(proc.pid) if w != main],
                        10, what="a message box")[0]

    def dismiss(self, box):
        self.x.activate(box)
        self.x.keys("Return")

    def test_open_step_and_timed_play_as_a_user_sees_them(self):
        data = (header("e2e", 640, 480) + solid("", 0, 0, 640, 480, 50) +
                solid("", 10, 10, 50, 30, 200) + solid("0.3", 100, 50, 40, 40, 120))
        path = self.write("e2e.qzt", data)
        proc, wid = self.launch()
        self.open_path(wid, path)
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [e2e] 640x480", 10,
                 what="the caption of the opened recording")

        # 640 x 480 at 15 twips per pixel: 9700 x 8269 twips outer.
        left, right, top, bottom = self.x.frame_extents(wid)
        _, _, w, h = self.x.client_geometry(wid)
        self.assertEqual((w + left + right, h + top + bottom), (647, 551))

        wait_for(lambda: self.x.grab(wid).pixel(5, 50) == (50, 50, 50), 5,
                 what="the first record on screen")
        self.x.click(wid, *STEP)
        wait_for(lambda: self.x.grab(wid).pixel(20, 65) == (200, 200, 200), 5,
                 what="the second record on screen")

        clicked = time.monotonic()
        self.x.click(wid, *PLAY)
        wait_for(lambda: self.x.grab(wid).pixel(110, 105) == (120, 120, 120), 5, interval=0.005,
                 what="the timed record on screen")
        self.assertGreater(time.monotonic() - clicked, 0.25, "painted before its delay")
        box = self.message_box(proc, wid)
        self.dismiss(box)
        wait_for(lambda: wid in self.x.windows_of(proc.pid) and
                 len(self.x.windows_of(proc.pid)) == 1, 5, what="the box to close")
        screen = self.x.grab(wid)
        self.assertEqual(screen.pixel(639, 524), (50, 50, 50))
        self.assertEqual(screen.pixel(59, 84), (200, 200, 200))
        self.assertIsNone(proc.poll())

    def test_closing_during_continuous_play_ends_the_program_at_once(self):
        # Full frames, then many records of 32767 empty rows each: playback
        # goes on for seconds, yielding to events all along.
        data = bytearray(header("big", 1280, 720))
        for i in range(20):
            data += solid("", 0, 0, 1280, 720, i * 10)
        for i in range(10000):
            data += solid("", 0, 0, 0, 32767, 0)
        path = self.write("big.qzt", bytes(data))
        proc, wid = self.launch()
        self.x.click(wid, *CHECK)
        self.open_path(wid, path)
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [big] 1280x720", 10,
                 what="the recording to open")
        self.x.click(wid, *PLAY)
        time.sleep(1.0)
        self.assertIsNone(proc.poll())
        self.assertEqual(self.x.windows_of(proc.pid), [wid], "playback ended too soon")
        self.x.activate(wid)
        closed = time.monotonic()
        self.x.keys("alt+F4")
        status = proc.wait(timeout=5)
        self.assertLess(time.monotonic() - closed, 1.0)
        self.assertEqual(status, 0)

    def test_a_storm_of_clicks_while_painting_never_crashes_or_lingers(self):
        seed = int(os.environ.get("TELMORA_STORM_SEED", time.time_ns() % 100000))
        rng = random.Random(seed)
        print(f"storm seed {seed}", file=sys.stderr)
        data = bytearray(header("storm", 1280, 720))
        for i in range(10):
            data += solid(rng.choice(["", "0.06", "0.2"]), 0, 0, 1280, 720, i * 20)
            data += solid("", rng.randrange(1000), 0, 8, 32767, 255 - i)
            for _ in range(rng.randrange(300)):
                data += solid("", 0, 0, 0, 32767, 0)
        path = self.write("storm.qzt", bytes(data))
        proc, wid = self.launch()
        self.open_path(wid, path)
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [storm] 1280x720", 10,
                 what="the recording to open")

        for _ in range(rng.randrange(10, 40)):
            target = rng.choice([OPEN, STEP, PLAY, PLAY, CHECK, "dismiss"])
            if target == "dismiss":
                self.dismiss_all(proc, wid)
            else:
                self.x.click(wid, *target)
            time.sleep(rng.uniform(0, 0.15))
            self.assertIsNone(proc.poll(), f"the program ended during the storm (seed {seed})")

        # The window manager's close request; a message box still up blocks
        # it, as it would for a user, so answer the boxes and ask again.
        for _ in range(10):
            self.dismiss_all(proc, wid)
            closed = time.monotonic()
            self.x.cmd(["wmctrl", "-i", "-c", wid])
            try:
                status = proc.wait(timeout=1.0)
            except subprocess.TimeoutExpired:
                continue
            self.assertLess(time.monotonic() - closed, 1.0)
            self.assertEqual(status, 0, f"seed {seed}")
            return
        self.fail(f"the window never closed (seed {seed})")

    def dismiss_all(self, proc, main):
        for box in [w for w in self.x.windows_of(proc.pid) if w != main]:
            self.dismiss(box)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
