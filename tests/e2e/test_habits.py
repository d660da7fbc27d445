"""The desktop's habits of the real program under Xvfb and openbox, driven
with real X input: Return in the path field, Ctrl+O in place of the open
recording, full screen and back, the recorded screen read back from the
clipboard with xclip, the key table, its scrolling and its removal, and
Ctrl+Q.

Usage: test_habits.py PATH_TO_TELMORA [unittest arguments]
"""

import subprocess
import time
import unittest

import program
from program import STRIP, TEXT1
from recordings import header, record, solid
from xsession import XSession, wait_for


def spotted(name, width, height, gray, spot):
    """A recording whose first record paints its screen `gray` with a 5x5
    spot of gray `spot` at (10, 20); a second record keeps it open."""
    pixels = bytearray([gray]) * (width * height)
    for y in range(20, 25):
        pixels[y * width + 10:y * width + 15] = bytes([spot]) * 5
    return header(name, width, height) + record("", 0, 0, width, height, bytes(pixels)) + solid(
        "1", 0, 0, 1, 1, gray)


class HabitsTest(program.WindowTest):
    def setUp(self):
        super().setUp()
        self.use(XSession("openbox"))

    def clipboard_grays(self, width, height):
        """The image on the clipboard as gray levels, read back with xclip."""
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                             env=self.x.env, capture_output=True, timeout=10).stdout
        if not png:
            return None
        size = subprocess.run(["identify", "-format", "%wx%h", "png:-"], input=png,
                              capture_output=True, timeout=10, check=True).stdout.decode()
        self.assertEqual(size, f"{width}x{height}")
        return subprocess.run(["convert", "png:-", "-depth", "8", "gray:-"], input=png,
                              capture_output=True, timeout=10, check=True).stdout

    def test_switching_full_screen_clipboard_and_help(self):
        first = self.write("first.qzt", spotted("first", 640, 480, 50, 200))
        second = self.write("second.qzt", spotted("second", 320, 240, 150, 20))
        proc, wid = self.launch()

        # Return in the path field opens, and the picture takes the keys.
        self.x.click(wid, *TEXT1)
        self.type_path(first)
        self.x.keys("Return")
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [first] 640x480", 10,
                 what="the recording opened with Return")
        first_size = self.x.client_geometry(wid)[2:]

        # Ctrl+O opens another in place of the open one, with no box.
        self.x.activate(wid)
        self.x.keys("ctrl+o")
        dialog = self.message_box(proc, wid)
        self.x.activate(dialog)
        self.x.type(second)
        self.x.keys("Return")
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [second] 320x240", 10,
                 what="the second recording in place of the first")
        wait_for(lambda: self.x.windows_of(proc.pid) == [wid], 5, what="the dialog to close")
        wait_for(lambda: self.x.grab(wid).pixel(12, STRIP + 22) == (20, 20, 20), 5,
                 what="the second recording on screen")
        before = self.x.outer_geometry(wid)
        shown = self.x.grab(wid).raw

        # Full screen: the largest whole factor that fits, centred on black.
        self.x.activate(wid)
        self.x.keys("F11")
        wait_for(lambda: self.x.client_geometry(wid) == (0, 0, 2560, 1600), 10,
                 what="the window to fill the screen")
        factor = min(2560 // 320, 1600 // 240)
        left, top = (2560 - 320 * factor) // 2, (1600 - 240 * factor) // 2

        def at(x, y):
            return left + x * factor + factor // 2, top + y * factor + factor // 2

        def full_screen_shown():
            screen = self.x.grab(wid)
            return (screen.pixel(5, 5) == (0, 0, 0) and screen.pixel(*at(12, 22)) == (20, 20, 20) and
                    screen.pixel(*at(0, 0)) == (150, 150, 150) and
                    screen.pixel(*at(319, 239)) == (150, 150, 150) and
                    screen.pixel(left - 1, top) == (0, 0, 0))

        wait_for(full_screen_shown, 10, interval=0.2, what="the picture scaled and centred on black")

        # Escape gives the window back exactly as it was.
        self.x.keys("Escape")
        wait_for(lambda: self.x.outer_geometry(wid) == before, 10, what="the window as it was")
        wait_for(lambda: self.x.grab(wid).raw == shown, 5, interval=0.2, what="the same pixels as before")

        # F goes to full screen as F11 does, and F11 leaves it.
        self.x.keys("f")
        wait_for(full_screen_shown, 10, interval=0.2, what="full screen again with F")
        self.x.keys("F11")
        wait_for(lambda: self.x.outer_geometry(wid) == before, 10, what="the window as it was after F11")
        wait_for(lambda: self.x.grab(wid).raw == shown, 5, interval=0.2, what="the same pixels after F11")

        # Ctrl+C: the recorded screen, one recorded pixel per pixel.
        self.x.keys("ctrl+c")
        expected = bytearray([150]) * (320 * 240)
        for y in range(20, 25):
            expected[y * 320 + 10:y * 320 + 15] = bytes([20]) * 5
        wait_for(lambda: self.clipboard_grays(320, 240) == bytes(expected), 5, interval=0.2,
                 what="the recorded screen on the clipboard")

        # The key table over the picture, and nothing of it once removed.
        for key in ("F1", "question"):
            self.x.keys(key)
            wait_for(lambda: self.x.grab(wid).raw != shown, 5, interval=0.1, what=f"the key table on {key}")
            self.x.keys("Escape")
            wait_for(lambda: self.x.grab(wid).raw == shown, 5, interval=0.1,
                     what=f"the key table gone after {key}")
        self.assertEqual(self.x.windows_of(proc.pid), [wid])

        # A recording opened in full screen shows there; leaving, the window
        # has the size that recording gives it, where it was.
        self.x.keys("F11")
        wait_for(lambda: self.x.client_geometry(wid) == (0, 0, 2560, 1600), 10,
                 what="full screen once more")
        self.x.keys("ctrl+o")
        dialog = self.message_box(proc, wid)
        self.x.activate(dialog)
        self.x.type(first)
        self.x.keys("Return")
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [first] 640x480", 10,
                 what="the first recording opened in full screen")
        wait_for(lambda: self.x.windows_of(proc.pid) == [wid], 5, what="the dialog to close")
        self.assertEqual(self.x.client_geometry(wid), (0, 0, 2560, 1600))
        self.x.activate(wid)
        self.x.keys("Escape")
        wait_for(lambda: self.x.client_geometry(wid)[2:] == first_size and
                 self.x.outer_geometry(wid)[:2] == before[:2], 10,
                 what="the size the first recording gives, where the window was")
        time.sleep(1.5)
        self.assertEqual(self.x.client_geometry(wid)[2:], first_size)

        # Ctrl+Q ends the program as closing the window does.
        self.x.keys("ctrl+q")
        self.assertEqual(proc.wait(timeout=10), 0)

    def test_the_key_table_over_a_tiny_recording_scrolls_and_the_keys_seek_again_once_it_is_gone(self):
        # Record k, from 1, paints the whole 64x48 screen gray 50 + k, a second after the last.
        tiny = header("tiny", 64, 48) + b"".join(solid("1", 0, 0, 64, 48, 50 + k) for k in range(1, 12))
        proc, wid = self.launch(self.write("tiny.qzt", tiny), caption="TELMORA - [tiny] 64x48")
        self.x.activate(wid)
        wait_for(lambda: self.x.grab(wid).pixel(2, STRIP + 2) == (51, 51, 51), 10, what="the first record")
        shown = self.x.grab(wid).raw

        self.x.keys("F1")
        wait_for(lambda: self.x.grab(wid).raw != shown, 5, interval=0.1, what="the key table")
        top = self.x.grab(wid).raw
        # The wheel over the picture, above the timeline's rows, scrolls the table.
        self.x.cmd(["xdotool", "mousemove", "--window", wid, "32", str(STRIP + 5)])
        self.x.cmd(["xdotool", "click", "--repeat", "10", "--delay", "20", "5"])
        wait_for(lambda: self.x.grab(wid).raw != top, 5, interval=0.1, what="the table scrolled by the wheel")
        # Keys that seek otherwise scroll it; Home brings its top back.
        self.x.keys("End", "Next", "Right", "Up", "Home")
        wait_for(lambda: self.x.grab(wid).raw == top, 5, interval=0.1, what="the table's top again")
        # None of them moved the player: gone, the table leaves the first record shown.
        self.x.keys("Escape")
        wait_for(lambda: self.x.grab(wid).raw == shown, 5, interval=0.1, what="the first record, as it was")
        self.x.keys("End")
        wait_for(lambda: self.x.grab(wid).pixel(2, STRIP + 2) == (61, 61, 61), 5, what="End seeking again")
        self.assertEqual(self.x.windows_of(proc.pid), [wid])


if __name__ == "__main__":
    program.take_program()
    unittest.main()
