"""Seeing all of a recording in the real program under Xvfb and openbox:
scrolling a recorded screen larger than the window, the memory the picture
takes, the strip at 144 dpi, moving through a recording by keys and by the
timeline, and a window with no window manager to frame it.

Usage: test_view.py PATH_TO_TELMORA [unittest arguments]
"""

import os
import re
import subprocess
import sys
import time
import unittest

import program
from program import STRIP, TEXT1
from recordings import header, record, solid
from xsession import XSession, memory_kb, wait_for

BACKGROUND, CORNER, ORIGIN = 60, 200, 100


def corner_recording(width, height):
    """A screen of one gray with an 8 x 8 block of its own at the top-left and
    at the bottom-right corner; a second record keeps the recording open."""
    pixels = bytearray([BACKGROUND]) * (width * height)
    for y in range(8):
        pixels[y * width:y * width + 8] = bytes([ORIGIN]) * 8
        row = (height - 8 + y) * width
        pixels[row + width - 8:row + width] = bytes([CORNER]) * 8
    return (header("big", width, height) + record("", 0, 0, width, height, bytes(pixels)) +
            solid("", width // 2, height // 2, 1, 1, BACKGROUND))


def block_of(screen, gray, region):
    """The bounding box and number of the pixels of one gray within a region."""
    left, top, right, bottom = region
    found = [(x, y) for y in range(top, bottom) for x in range(left, right)
             if screen.pixel(x, y) == (gray,) * 3]
    if not found:
        return None, 0
    xs, ys = [p[0] for p in found], [p[1] for p in found]
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), len(found)


class ViewTest(program.WindowTest):
    def test_the_far_corner_of_a_large_recording_comes_into_view_by_wheel_and_by_scroll_bar(self):
        x = self.use(XSession("openbox", screen="1280x1024"))
        path = self.write("big.qzt", corner_recording(2560, 1600))
        for way in ("wheel", "scroll bar"):
            with self.subTest(way):
                proc, wid = self.launch()
                self.open_path(wid, path)
                wait_for(lambda: x.grab(wid).pixel(3, STRIP + 3) == (ORIGIN,) * 3, 10,
                         what="the first record on screen")
                _, _, w, h = x.outer_geometry(wid)
                self.assertEqual((w, h), x.work_area()[2:], "the window is as large as the screen allows")
                cx, cy, cw, ch = x.client_geometry(wid)
                before = x.grab(wid)
                self.assertEqual(block_of(before, CORNER, (0, STRIP, cw, ch))[1], 0,
                                 "the far corner is in view before scrolling")

                if way == "wheel":
                    x.cmd(["xdotool", "mousemove", "--window", wid, str(cw // 2), str(ch // 2)])
                    x.cmd(["xdotool", "click", "--repeat", "60", "--delay", "5", "5"])
                    x.cmd(["xdotool", "keydown", "shift", "click", "--repeat", "60", "--delay", "5",
                           "5", "keyup", "shift"])
                else:
                    # Each thumb taken from near its start and dragged past its end.
                    x.drag(cx + cw - 6, cy + 100, cx + cw - 6, cy + ch + 500)
                    x.drag(cx + 100, cy + ch - 6, cx + cw + 1500, cy + ch - 6)

                def corner():
                    return block_of(x.grab(wid), CORNER, (cw - 120, ch - 120, cw, ch))

                wait_for(lambda: corner()[1] == 64, 5, what=f"the far corner by {way}, "
                         f"not {corner()}")
                box, count = corner()
                # Whole, one recorded pixel per pixel, ending where the scroll bars begin.
                self.assertEqual((box[2] - box[0], box[3] - box[1]), (8, 8), way)
                self.assertGreater(box[2], cw - 40, way)
                self.assertGreater(box[3], ch - 40, way)
                after = x.grab(wid)
                self.assertEqual(block_of(after, ORIGIN, (0, STRIP, 200, 200))[1], 0,
                                 f"{way}: the top-left corner is still in view")
                self.assertEqual(after.pixel(box[0] - 1, box[1] - 1), (BACKGROUND,) * 3, way)
                # The strip stays where it is.
                self.assertEqual(after.raw[:cw * STRIP * 3], before.raw[:cw * STRIP * 3], way)
                proc.kill()
                proc.wait()

    def test_the_picture_takes_memory_for_what_is_painted_not_for_what_the_header_claims(self):
        x = self.use(XSession("openbox"))
        full = 7680 * 4320
        recordings = {
            # The limits above the idle window, in MB.
            "32767x32767 header, one small record": (
                header("huge", 32767, 32767) + solid("", 100, 100, 16, 16, 40), 30),
            "7680x4320 painted in full": (
                header("8k", 7680, 4320) + record("", 0, 0, 7680, 4320, bytes(range(256)) * (full // 256)),
                160),
        }
        for name, (data, limit_mb) in recordings.items():
            with self.subTest(name):
                path = self.write("memory.qzt", data)
                # Under AddressSanitizer, memory freed stays held for a while
                # to catch late uses; here only what the program holds counts.
                options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
                proc, wid = self.launch(env={"ASAN_OPTIONS": options})
                time.sleep(0.5)
                idle = memory_kb(proc.pid)["VmHWM"]
                self.open_path(wid, path)
                box = wait_for(lambda: [w for w in x.windows_of(proc.pid) if w != wid], 30,
                               what=f"{name}: the end of the recording")[0]
                grown = memory_kb(proc.pid)["VmHWM"] - idle
                print(f"{name}: {grown / 1024:.1f} MB above the idle window", file=sys.stderr)
                self.assertLess(grown, limit_mb * 1024, f"{name}: {grown} kB above the idle window")
                del box
                proc.kill()
                proc.wait()

    def test_at_144_dpi_the_recorded_screen_starts_below_the_strip_as_laid_out(self):
        x = self.use(XSession("openbox", dpi=144, env={"QT_ENABLE_HIGHDPI_SCALING": "0"}))
        width, height = 640, 480
        pixels = bytes([CORNER]) * width + bytes([BACKGROUND]) * (width * (height - 1))
        path = self.write("dpi.qzt", header("dpi", width, height) +
                          record("", 0, 0, width, height, pixels) + solid("", 0, 0, 1, 1, CORNER))
        proc, wid = self.launch()
        # The controls at 10 twips per pixel, the strip's 675 twips 68 pixels.
        self.open_path(wid, path, text=(120, 14), open_=(336, 12))
        strip = 68
        wait_for(lambda: x.grab(wid).pixel(5, strip + 1) == (BACKGROUND,) * 3, 10,
                 what="the first record on screen")
        screen = x.grab(wid)
        self.assertGreaterEqual((screen.width, screen.height), (width, strip + height))
        for column in (0, 300, 639):
            self.assertEqual(screen.pixel(column, strip), (CORNER,) * 3, f"first row, column {column}")
            self.assertEqual(screen.pixel(column, strip + height - 1), (BACKGROUND,) * 3,
                             f"last row, column {column}")
        # Nothing recorded above it: the rows between the check box (36 to
        # 61) and the recorded screen are the bare window.
        bare = screen.pixel(5, 30)
        self.assertEqual({screen.pixel(c, r) for r in range(62, strip) for c in (0, 300, 639)}, {bare})


    def test_without_a_window_manager_a_file_named_at_start_opens(self):
        x = self.use(XSession(None))
        path = self.write("bare.qzt", header("bare", 320, 240) + solid("", 0, 0, 320, 240, 123) +
                          solid("", 0, 0, 1, 1, 0))
        proc, wid = self.launch(path, caption="TELMORA - [bare] 320x240")
        wait_for(lambda: x.grab(wid).pixel(100, STRIP + 100) == (123,) * 3, 5,
                 what="the first record on screen")
        # With no frame the client area is all of the outer size Open asks
        # for (4669 twips down), and as wide as the strip.
        self.assertEqual(x.client_geometry(wid)[2:], (529, 311))
        self.assertEqual(x.windows_of(proc.pid), [wid], "a message came up")

    def test_without_a_window_manager_the_window_first_shows_at_the_recordings_size(self):
        x = self.use(XSession(None))
        path = self.write("first.qzt", header("first", 320, 240) + solid("", 0, 0, 320, 240, 123) +
                          solid("", 0, 0, 1, 1, 0))
        # The server's own account of every top-level window's sizes.
        log_path = os.path.join(self.dir.name, "events.txt")
        with open(log_path, "w") as log:
            watcher = subprocess.Popen(["xev", "-root", "-event", "substructure", "-event", "property"],
                                       env=x.env, stdout=log, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (watcher.kill(), watcher.wait()))

        def watching():
            # A change the watcher reports once it listens.
            x.cmd(["xprop", "-root", "-f", "TELMORA_TEST", "8s", "-set", "TELMORA_TEST", "1"])
            with open(log_path) as log:
                return "PropertyNotify" in log.read()

        wait_for(watching, 10, interval=0.05, what="the watcher")
        proc, wid = self.launch(path, caption="TELMORA - [first] 320x240")
        window = hex(int(wid))

        def size_when_mapped():
            size = None
            with open(log_path) as log:
                lines = log.read().splitlines()
            for line, next_line in zip(lines, lines[1:] + [""]):
                if f"window {window}," in next_line and "width" in next_line:
                    size = tuple(int(v) for v in re.findall(r"width (\d+), height (\d+)", next_line)[0])
                if line.startswith("MapNotify") and f"window {window}," in next_line:
                    return size
            return None

        # Opened before it was shown: no smaller window is mapped first.
        self.assertEqual(wait_for(size_when_mapped, 10, what="the window mapped"), (529, 311))
        self.assertEqual(x.client_geometry(wid)[2:], (529, 311))
        # A file that cannot be opened still brings its box, with the window
        # shown behind it as designed.
        proc = self.start(os.path.join(self.dir.name, "missing.qzt"))
        shown = wait_for(lambda: len(x.windows_of(proc.pid)) == 2 and x.windows_of(proc.pid), 20,
                         what="the window and its box")
        self.assertIn((529, 45), [x.client_geometry(w)[2:] for w in shown])

    def test_keys_and_the_timeline_move_through_the_recording(self):
        x = self.use(XSession("openbox"))
        # Record k, from 1, covers the screen in gray 50 + k, a second after
        # the one before: 29 s in all.
        records = 30
        path = self.write("grays.qzt", header("grays", 320, 240) + b"".join(
            solid("1", 0, 0, 320, 240, 50 + k) for k in range(1, records + 1)))
        proc, wid = self.launch()
        self.open_path(wid, path)

        def shown(record):
            return x.grab(wid).pixel(300, STRIP + 100) == (50 + record,) * 3

        wait_for(lambda: shown(1), 10, what="the first record")
        _, _, cw, ch = x.client_geometry(wid)
        # The picture takes the keys once clicked.
        x.click(wid, 300, STRIP + 100)
        for keys, record in ((["End"], 30), (["Home"], 1), (["period", "period"], 3),
                             (["5"], 15), (["Right"], 20), (["shift+Left"], 1)):
            x.keys(*keys)
            wait_for(lambda: shown(record), 5, what=f"record {record} after {keys}")

        # The position shows in the picture's corner for a while, and then
        # nothing of it is left.
        x.keys("period")
        wait_for(lambda: x.grab(wid).pixel(12, STRIP + 12) != (52,) * 3, 5, what="the position")
        wait_for(lambda: x.grab(wid).pixel(12, STRIP + 12) == (52,) * 3, 5,
                 what="the position to go")

        # The path field keeps its keys.
        x.click(wid, *TEXT1)
        x.keys("End", "9")
        time.sleep(0.5)
        self.assertTrue(shown(2), "a key typed into the path field moved the recording")

        # Resting over the bottom rows brings up the bar; a click on it seeks.
        bar = (100, ch - 12)
        x.cmd(["xdotool", "mousemove", "--window", wid, str(bar[0]), str(bar[1] - 10)])
        wait_for(lambda: x.grab(wid).pixel(*bar) != (52,) * 3, 5, what="the timeline")
        x.click(wid, int(cw * 0.55), bar[1])
        wait_for(lambda: shown(16), 5, what="the record the timeline was clicked at")
        x.cmd(["xdotool", "mousemove", "--window", wid, str(bar[0]), "10"])
        wait_for(lambda: x.grab(wid).pixel(*bar) == (66,) * 3, 5, what="the timeline to go")
        self.assertEqual(x.windows_of(proc.pid), [wid], "a message came up")


if __name__ == "__main__":
    program.take_program()
    unittest.main(verbosity=2)
