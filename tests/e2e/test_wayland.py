"""The real program under weston, a Wayland compositor, nested in Xvfb: start,
Open, a painted pixel, Step, a message box and closing, and a file named on
the command line, driven with real X input that weston passes on, and seen in
grabs of weston's output.

Under Wayland a client cannot learn where its windows are, so the test finds
the window by what changed on the output against the empty desktop.

Usage: test_wayland.py PATH_TO_TELMORA [unittest arguments]
"""

import os
import subprocess
import time
import unittest

import program
from program import STEP, STRIP
from recordings import header, solid
from xsession import Image, PrivateServer, wait_for

OUTPUT = (1600, 1000)
# weston's panel along the top of the output, where its clock changes and
# the pointer is parked away from its launchers.
PANEL = 40
APP_ID = "org.telmora.Telmora"


class WestonSession(PrivateServer):
    def __init__(self):
        super().__init__("1920x1200", 96)
        self.socket = "telmora-wayland"
        self.procs.append(self.start(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={OUTPUT[0]}",
             f"--height={OUTPUT[1]}", f"--socket={self.socket}", "--idle-time=0", "--no-config"]))
        self.program_env = dict(self.env, WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM="wayland")
        self.program_env.pop("DISPLAY")
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.socket)), 20,
                 what="weston's socket")
        # Ready once the shell has drawn the desktop and stopped changing it.
        shots = []

        def settled():
            shots.append(self.grab())
            start = PANEL * OUTPUT[0] * 3
            return (len(shots) > 1 and shots[-1].pixel(OUTPUT[0] // 2, OUTPUT[1] // 2) != (0, 0, 0)
                    and shots[-1].raw[start:] == shots[-2].raw[start:])

        wait_for(settled, 20, interval=0.5, what="weston's desktop")
        # weston follows the pointer's moves from where it thinks it is, the
        # output's corner at first: a move to the corner puts both in step.
        # The pointer then rests on the panel, over weston's window, so that
        # keys reach weston and the pointer stays out of the grabs compared.
        self.cmd(["xdotool", "mousemove", "0", "0"])
        time.sleep(0.3)
        self.park()
        time.sleep(0.3)
        self.desktop = self.grab()

    def grab(self):
        w, h = OUTPUT
        raw = subprocess.run(
            ["import", "-window", "root", "-crop", f"{w}x{h}+0+0", "-depth", "8", "rgb:-"],
            env=self.env, capture_output=True, timeout=20, check=True).stdout
        return Image(raw, w, h)

    def park(self):
        self.cmd(["xdotool", "mousemove", str(OUTPUT[0] // 2), "5"])

    def click(self, x, y):
        self.click_at(x, y)
        self.park()

    def changed(self, screen):
        """The smallest rectangle below the panel holding every pixel that
        differs from the empty desktop: x, y, w, h, or None."""
        w = screen.width * 3
        rows = [y for y in range(PANEL, screen.height)
                if screen.raw[y * w:(y + 1) * w] != self.desktop.raw[y * w:(y + 1) * w]]
        if not rows:
            return None
        left, right = screen.width, -1
        for y in rows:
            a, b = screen.raw[y * w:(y + 1) * w], self.desktop.raw[y * w:(y + 1) * w]
            first = next(i for i in range(w) if a[i] != b[i]) // 3
            last = next(i for i in range(w - 1, -1, -1) if a[i] != b[i]) // 3
            left, right = min(left, first), max(right, last)
        return left, rows[0], right - left + 1, rows[-1] - rows[0] + 1


def region_around(screen, gray, x, y):
    """The rectangle of one gray that holds the point x, y, found by going
    out from it along its row and column: x, y, w, h, or None."""
    def same(i, j):
        return 0 <= i < screen.width and 0 <= j < screen.height and screen.pixel(i, j) == (gray,) * 3

    if not same(x, y):
        return None
    left, right, top, bottom = x, x, y, y
    while same(left - 1, y):
        left -= 1
    while same(right + 1, y):
        right += 1
    while same(x, top - 1):
        top -= 1
    while same(x, bottom + 1):
        bottom += 1
    return left, top, right - left + 1, bottom - top + 1


class WaylandTest(program.ProgramTest):
    def setUp(self):
        super().setUp()
        self.w = self.use(WestonSession())

    def test_start_open_paint_step_a_message_and_close(self):
        # Nearly as large as the room weston leaves below its panel, so that
        # grown from where the small window was first placed it would run off.
        width, height, first, second = 1280, 800, 77, 150
        path = self.write("wayland.qzt", header("wayland", width, height) +
                          solid("", 0, 0, width, height, first) + solid("", 0, 0, 40, 30, second))
        log = open(os.path.join(self.dir.name, "wayland.log"), "w+")
        self.addCleanup(log.close)
        proc = self.start(env={"WAYLAND_DEBUG": "client"}, stderr=log)

        # Start: the strip appears, the path field has the keys.
        small = wait_for(lambda: self.w.changed(self.w.grab()), 20, what="the window")
        self.assertLess(small[2], 600, f"the window at start: {small}")
        self.assertLess(small[3], 120, f"the window at start: {small}")
        self.type_path(path)
        self.w.keys("Tab", "space")  # Open has the focus next

        # Open: the first record, all of it, within the window, and the
        # whole window on the output.
        window, painted = self.opened(width, height, first)
        x, y, w, h = window
        px, py = painted[:2]
        client = (px, py - STRIP)

        # Step paints the next record, and the end of the file is a box.
        # The first record may be on screen a moment before Step FB is
        # enabled again, and a click on it then is lost: click again.
        for _ in range(5):
            self.w.click(client[0] + STEP[0], client[1] + STEP[1])
            try:
                wait_for(lambda: self.w.grab().pixel(px + 5, py + 5) == (second,) * 3, 2,
                         interval=0.1, what="the record Step FB painted")
                break
            except AssertionError:
                pass
        self.assertEqual(self.w.grab().pixel(px + 5, py + 5), (second,) * 3,
                         "Step FB painted nothing")
        wait_for(lambda: self.box_shown(self.w.grab(), window, painted, first, second), 10,
                 interval=0.2, what="a message box")
        self.w.keys("Return")
        wait_for(lambda: not self.box_shown(self.w.grab(), window, painted, first, second), 10,
                 interval=0.2, what="the box to close")
        self.assertIsNone(proc.poll())

        # Closing the window ends the program: the close button sits at the
        # right of the title bar the toolkit draws.
        self.w.click(x + w - 14, y + 15)
        self.assertEqual(proc.wait(timeout=10), 0)
        # The menu entry the window belongs to.
        log.seek(0)
        self.assertIn(f'set_app_id("{APP_ID}")', log.read())

    def test_a_file_named_at_start_opens_on_the_output(self):
        width, height, gray = 1280, 800, 99
        path = self.write("named.qzt", header("named", width, height) +
                          solid("", 0, 0, width, height, gray) + solid("", 0, 0, 1, 1, 0))
        proc = self.start(path)
        x, y, w, h = self.opened(width, height, gray)[0]
        self.assertIsNone(proc.poll())
        self.w.click(x + w - 14, y + 15)
        self.assertEqual(proc.wait(timeout=10), 0)

    def opened(self, width, height, gray):
        """Waits for a first record of one gray painted whole, and checks that
        the window holding it is on the output: the window's and the
        record's rectangles."""
        def painted_whole():
            screen = self.w.grab()
            window = self.w.changed(screen)
            painted = window and region_around(screen, gray, window[0] + window[2] // 2,
                                               window[1] + window[3] // 2)
            return painted and painted[2:] == (width, height) and (window, painted)

        window, painted = wait_for(painted_whole, 20, interval=0.2,
                                   what="the first record painted whole")
        x, y, w, h = window
        px, py = painted[:2]
        self.assertTrue(x >= 0 and y >= PANEL and x + w <= OUTPUT[0] and y + h <= OUTPUT[1],
                        f"window {window} on an output of {OUTPUT}")
        # The strip and a title bar above the painted screen, a border below.
        self.assertGreater(py - y, STRIP)
        self.assertGreater(y + h, py + height)
        self.assertLess(w - width, 20)
        return window, painted

    def box_shown(self, shot, window, painted, first, second):
        """Whether anything covers the output outside the window, or the
        painted screen inside it: a box is taller than the strip and title
        bar, so wherever weston puts it, it covers one or the other."""
        x, y, w, h = window
        width = shot.width * 3
        for row in range(PANEL, shot.height):
            a = shot.raw[row * width:(row + 1) * width]
            b = self.w.desktop.raw[row * width:(row + 1) * width]
            if y <= row < y + h:
                if a[:x * 3] != b[:x * 3] or a[(x + w) * 3:] != b[(x + w) * 3:]:
                    return True
            elif a != b:
                return True
        px, py, pw, ph = painted
        for row in range(py, py + ph, 7):
            for col in range(px, px + pw, 7):
                expected = second if col < px + 40 and row < py + 30 else first
                if shot.pixel(col, row) != (expected,) * 3:
                    return True
        return False


if __name__ == "__main__":
    program.take_program()
    unittest.main(verbosity=2)
