"""The real program under Xvfb and a window manager, driven with real X input.

Usage: test_window.py PATH_TO_TELMORA [openbox|icewm|fluxbox] [unittest arguments]
"""

import os
import random
import subprocess
import sys
import time
import unittest

import program
from program import CHECK, OPEN, PLAY, STEP, TEXT1
from recordings import header, record, screen_names, solid
from xsession import WINDOW_MANAGERS, XSession, memory_kb, wait_for

WM = "openbox"

# Window managers that say what frame they will put round a window before
# it is shown; fluxbox takes the question and never answers.
ANSWER_FRAME_REQUESTS = {"openbox", "icewm"}

# Fresh programs that open a full-screen first record, in the test of rows
# painted while the window grows.
OPENS = int(os.environ.get("TELMORA_OPENS", "20"))

# Tests that need playback still running at some moment append these rather
# than wait less. Each record is read on its own, and each empty row still
# lets events through, so however fast painting gets they last seconds: here
# a million one-pixel records take about 1 s, the tall empty ones about 12 s.
LASTING_RECORDS = solid("", 0, 0, 1, 1, 0) * 1_000_000 + solid("", 0, 0, 0, 32767, 0) * 100_000


class WindowTest(program.WindowTest):
    def setUp(self):
        super().setUp()
        self.use(XSession(WM))

    def test_open_step_and_timed_play_as_a_user_sees_them(self):
        data = (header("e2e", 640, 480) + solid("", 0, 0, 640, 480, 50) +
                solid("", 10, 10, 50, 30, 200) + solid("0.3", 100, 50, 40, 40, 120))
        path = self.write("e2e.qzt", data)
        proc, wid = self.launch()
        self.open_path(wid, path)
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [e2e] 640x480", 10,
                 what="the caption of the opened recording")

        # 640 x 480 at 15 twips per pixel: 9700 x 8269 twips outer, where the
        # frame leaves the client area room for the recorded screen below the
        # strip (640 x 525); a thicker frame makes the window larger.
        left, right, top, bottom = self.x.frame_extents(wid)
        _, _, w, h = self.x.outer_geometry(wid)
        self.assertEqual((w, h), (max(647, 640 + left + right), max(551, 525 + top + bottom)),
                         f"frame {left}, {right}, {top}, {bottom}")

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
        path = self.write("big.qzt", header("big", 1280, 720) + solid("", 0, 0, 1280, 720, 10) +
                          LASTING_RECORDS)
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
            data += solid("", 0, 0, 1, 1, 0) * 100_000 + solid("", 0, 0, 0, 32767, 0) * 10_000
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

    def test_the_window_keeps_its_size_against_a_resize_drag(self):
        data = header("fixed", 640, 480) + solid("", 0, 0, 640, 480, 60) + solid("", 0, 0, 1, 1, 0)
        path = self.write("fixed.qzt", data)
        proc, wid = self.launch()
        self.open_path(wid, path)
        wait_for(lambda: self.x.grab(wid).pixel(639, 524) == (60, 60, 60), 10,
                 what="the first record on screen")
        size = self.x.client_geometry(wid)[2:]

        # The frame's bottom-right corner, its right edge and its bottom edge.
        for name, (fx, fy) in (("corner", (1, 1)), ("right edge", (1, 0.5)),
                               ("bottom edge", (0.5, 1))):
            x, y, w, h = self.x.outer_geometry(wid)
            px, py = x + int((w - 1) * fx), y + int((h - 1) * fy)
            self.x.drag(px, py, px + 150, py + 120)
            self.assertEqual(self.x.client_geometry(wid)[2:], size, f"after a drag at the {name}")

        # Some window managers grant a larger size on request all the same
        # (fluxbox maximizes; icewm and fluxbox go full screen): the window
        # hands the state back by itself, with what was painted on screen.
        for states in ("maximized_vert,maximized_horz", "fullscreen"):
            self.x.request_state(wid, "add", states)
            time.sleep(0.5)

            def kept():
                held = self.x.cmd(["xprop", "-id", wid, "_NET_WM_STATE"])
                return (self.x.client_geometry(wid)[2:] == size and
                        "MAXIMIZED" not in held and "FULLSCREEN" not in held)

            wait_for(kept, 5, what=f"the size the program set, {states} handed back")
            screen = self.x.grab(wid)
            self.assertEqual(screen.pixel(0, 45), (60, 60, 60), states)
            self.assertEqual(screen.pixel(639, 524), (60, 60, 60), states)
        self.assertIsNone(proc.poll())

    def test_a_huge_header_keeps_the_window_and_the_memory_within_the_screen(self):
        # Each 41 bytes: a header and one record of ten pixels.
        recordings = {
            "screen": self.write("screen.qzt", header("desk", 2560, 1600) + solid("", 0, 0, 2, 5, 40)),
            "huge": self.write("huge.qzt", header("huge", 32767, 32767) + solid("", 0, 0, 2, 5, 40)),
        }
        area = self.x.work_area()
        outer, peak = {}, {}
        for name, path in recordings.items():
            proc, wid = self.launch()
            # A window or image of the header's size takes gigabytes within a
            # second: end the program long before it takes the machine.
            limit = memory_kb(proc.pid)["VmRSS"] + 400 * 1024

            def opened():
                if memory_kb(proc.pid)["VmRSS"] > limit:
                    proc.kill()
                    self.fail(f"{name}: the program grew past {limit // 1024} MB")
                return [w for w in self.x.windows_of(proc.pid) if w != wid]

            self.open_path(wid, path)
            box = wait_for(opened, 20, what=f"{name}: the end of the recording")[0]
            outer[name] = self.x.outer_geometry(wid)
            peak[name] = memory_kb(proc.pid)["VmHWM"]
            self.dismiss(box)
            proc.kill()
            proc.wait()
        for name in recordings:
            x, y, w, h = outer[name]
            # As large as the screen allows, and on it.
            self.assertEqual((w, h), area[2:], name)
            self.assertTrue(area[0] <= x and area[1] <= y and x + w <= area[0] + area[2] and
                            y + h <= area[1] + area[3], f"{name}: {outer[name]} not within {area}")
        self.assertLess(peak["huge"], peak["screen"] + 20 * 1024,
                        f"peak memory in kB: {peak}")

    def test_rows_painted_while_the_window_grows_stay_painted(self):
        # A full-screen first record with distinct first and last rows; each
        # Open in a fresh program grows the window while the record is painted.
        width, height = 1280, 720
        pixels = bytes([250]) * width + bytes([90]) * (width * (height - 2)) + bytes([170]) * width
        path = self.write("full.qzt", header("full", width, height) +
                          record("", 0, 0, width, height, pixels) + solid("", 0, 0, 1, 1, 0))
        columns = (0, width // 2, width - 1)

        def rows(screen):
            if screen.width < width or screen.height < 45 + height:
                return f"a client area of {screen.width} x {screen.height}"
            return [[screen.pixel(x, y)[0] for x in columns] for y in (45, 46, 44 + height)]

        expected = [[250] * 3, [90] * 3, [170] * 3]
        for attempt in range(1, OPENS + 1):
            proc, wid = self.launch()
            self.open_path(wid, path)
            seen = []
            try:
                wait_for(lambda: seen.append(rows(self.x.grab(wid))) or seen[-1] == expected, 5,
                         interval=0.1, what="the first record on screen")
            except AssertionError:
                self.fail(f"Open {attempt}: first, second and last rows at columns {columns} "
                          f"are {seen[-1]}, not {expected}")
            proc.kill()
            proc.wait()

    def test_a_file_named_on_the_command_line_opens_as_open_does(self):
        data = (header("cli", 640, 480) + solid("", 0, 0, 640, 480, 70) +
                solid("", 0, 0, 640, 10, 140) + solid("", 0, 0, 1, 1, 0))
        self.write("-x.qzt", data)
        # A toolkit option before the file, and a file that looks like an option.
        for args in (["-style", "Fusion", os.path.join(self.dir.name, "-x.qzt")], ["--", "-x.qzt"]):
            with self.subTest(args=args):
                proc, wid = self.launch(*args, caption="TELMORA - [cli] 640x480")
                # Sized by the frame it was given, as a click on Open sizes it.
                wait_for(lambda: self.x.grab(wid).pixel(639, 524) == (70, 70, 70), 5,
                         what="the first record on screen")
                left, right, top, bottom = self.x.frame_extents(wid)
                _, _, w, h = self.x.outer_geometry(wid)
                self.assertEqual((w, h), (max(647, 640 + left + right), max(551, 525 + top + bottom)),
                                 f"frame {left}, {right}, {top}, {bottom}")
                self.assertEqual(self.x.windows_of(proc.pid), [wid], "a message came up")
                self.x.click(wid, *STEP)
                wait_for(lambda: self.x.grab(wid).pixel(5, 50) == (140, 140, 140), 5,
                         what="the record Step FB painted")
                proc.kill()
                proc.wait()

    def test_a_large_recording_named_on_the_command_line_shows_at_its_size_on_the_screen(self):
        # Larger than the window the strip alone makes, less than the screen.
        self.write("large.qzt", header("large", 1920, 1080) + solid("", 0, 0, 1920, 1080, 90) +
                   solid("", 0, 0, 1, 1, 0))
        watch = self.x.watch_root()
        proc, wid = self.launch("large.qzt", caption="TELMORA - [large] 1920x1080")
        wait_for(lambda: self.x.grab(wid).pixel(1919, 1124) == (90, 90, 90), 10,
                 what="the first record on screen")
        x, y, w, h = self.x.outer_geometry(wid)
        ax, ay, aw, ah = self.x.work_area()
        self.assertTrue(ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah,
                        f"{w}x{h} at {x},{y}, outside the room {aw}x{ah} at {ax},{ay}")
        # Opened before it was shown: the window manager placed it at its
        # size, and its first frame holds the picture.
        if WM in ANSWER_FRAME_REQUESTS:
            self.assertEqual(watch.sizes_when_mapped(self.x.top_level(wid))[:1], [(w, h)])
        proc.kill()
        proc.wait()

    def test_a_missing_file_on_the_command_line_says_so_and_the_window_stays(self):
        proc, wid = self.launch("missing.qzt")
        self.dismiss(self.message_box(proc, wid))
        wait_for(lambda: self.x.windows_of(proc.pid) == [wid], 5, what="the box to close")
        self.assertEqual(self.x.caption(wid), "TELMORA")
        self.assertEqual(self.x.client_geometry(wid)[2:], (529, 45))
        path = self.write("there.qzt", header("there", 64, 48) + solid("", 0, 0, 64, 48, 90))
        self.open_path(wid, path)
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [there] 64x48", 10,
                 what="Open after the box")
        wait_for(lambda: self.x.grab(wid).pixel(63, 92) == (90, 90, 90), 5,
                 what="the recording opened after the box")
        self.assertIsNone(proc.poll())

    def test_ctrl_o_opens_the_recording_chosen_in_the_file_dialog(self):
        os.mkdir(os.path.join(self.dir.name, "sub"))
        self.write("sub/pick.qzt", header("pick", 64, 48) + solid("", 0, 0, 64, 48, 110) +
                   solid("", 0, 0, 1, 1, 0))
        self.write("pick.qzt", header("wrong folder", 64, 48) + solid("", 0, 0, 64, 48, 20))
        proc, wid = self.launch()

        def dialog():
            self.x.activate(wid)
            self.x.keys("ctrl+o")
            return self.message_box(proc, wid)

        # Cancel changes nothing.
        self.x.activate(dialog())
        self.x.keys("Escape")
        wait_for(lambda: self.x.windows_of(proc.pid) == [wid], 5, what="the dialog to close")
        time.sleep(0.3)
        self.assertEqual(self.x.caption(wid), "TELMORA")
        self.assertEqual(self.x.client_geometry(wid)[2:], (529, 45))

        # The dialog starts in the folder of the path in the field.
        self.x.click(wid, *TEXT1)
        self.type_path("sub/not-there.qzt")
        self.x.activate(dialog())
        self.x.type("pick.qzt")
        self.x.keys("Return")
        wait_for(lambda: self.x.caption(wid) == "TELMORA - [pick] 64x48", 10,
                 what="the chosen recording to open")
        wait_for(lambda: self.x.grab(wid).pixel(63, 92) == (110, 110, 110), 5,
                 what="the chosen recording on screen")
        self.assertEqual(self.x.windows_of(proc.pid), [wid])
        self.assertIsNone(proc.poll())

    def test_space_on_step_fb_steps_once_each_time_and_never_starts_play(self):
        # Records of 40 full-width rows, one below the other, each its own gray.
        grays = [40, 70, 100, 130, 160, 190]
        data = header("keys", 640, 480) + b"".join(
            solid("", 0, 40 * i, 640, 40, g) for i, g in enumerate(grays))
        path = self.write("keys.qzt", data)
        proc, wid = self.launch()
        self.open_path(wid, path)

        def shown(screen, i):
            return screen.pixel(5, 45 + 40 * i + 20) == (grays[i],) * 3

        wait_for(lambda: shown(self.x.grab(wid), 0), 10, what="the first record")
        self.x.click(wid, *STEP)
        wait_for(lambda: shown(self.x.grab(wid), 1), 5, what="the record Step FB painted")
        for i in range(2, len(grays)):
            self.x.keys("space")
            wait_for(lambda: shown(self.x.grab(wid), i), 5, what=f"record {i} after a Space")
            if i + 1 < len(grays):
                # Play would pace the next record 0.12 s later.
                time.sleep(0.4)
                self.assertFalse(shown(self.x.grab(wid), i + 1), f"one Space painted past record {i}")
                self.assertEqual(self.x.windows_of(proc.pid), [wid], "a message came up")
        self.dismiss(self.message_box(proc, wid))
        wait_for(lambda: self.x.windows_of(proc.pid) == [wid], 5, what="the box to close")
        # The focus is on Open or the path field now: a Space opens the
        # recording again or types a space, where Play would say that nothing
        # is open.
        self.x.activate(wid)
        self.x.keys("space")
        time.sleep(1.0)
        self.assertEqual(self.x.windows_of(proc.pid), [wid], "a Space after the end started Play")
        self.assertIsNone(proc.poll())

    def test_the_title_bar_shows_the_screen_name_as_recorded(self):
        proc, wid = self.launch()
        for what, name, shown in screen_names():
            path = self.write("name.qzt", header(name, 64, 48) + solid("", 0, 0, 2, 2, 9))
            self.open_path(wid, path)
            expected = f"TELMORA - [{shown}] 64x48".encode()
            wait_for(lambda: self.wm_name(wid) == expected, 10,
                     what=f"{what}: the caption {expected!r}, not {self.wm_name(wid)!r}")
            self.dismiss(self.message_box(proc, wid))  # end of file!
            wait_for(lambda: self.x.windows_of(proc.pid) == [wid], 5, what="the box to close")

    def wm_name(self, wid):
        """The bytes of _NET_WM_NAME, as the window manager reads them."""
        out = self.x.cmd(["xprop", "-id", wid, "-f", "_NET_WM_NAME", "8x", "_NET_WM_NAME"])
        if "=" not in out:
            return None
        return bytes(int(v, 16) for v in out.split("=", 1)[1].split(","))


if __name__ == "__main__":
    program.take_program()
    if len(sys.argv) > 1 and sys.argv[1] in WINDOW_MANAGERS:
        WM = sys.argv.pop(1)
    print(f"window manager: {WM}", file=sys.stderr)
    unittest.main(verbosity=2)
