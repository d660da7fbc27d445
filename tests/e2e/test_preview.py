"""The timeline's preview in the real program under Xvfb and openbox: while
the pointer rests on the bar, the screen at the time under it shows above the
bar, the position stays where it was, and the preview goes with the pointer.

Usage: test_preview.py PATH_TO_TELMORA [unittest arguments]
"""

import os
import sys
import unittest

import program
from program import STRIP
from recordings import header, solid
from xsession import XSession, memory_kb, wait_for

RECORDS = 30


def gray_of(record):
    return 40 + 5 * record


class PreviewTest(program.WindowTest):
    def test_the_preview_shows_while_hovering_and_the_position_is_kept(self):
        x = self.use(XSession("openbox"))
        # Record k, from 1, covers the screen in a gray of its own, a second
        # after the one before: 29 s in all.
        path = self.write("grays.qzt", header("grays", 640, 360) + b"".join(
            solid("1", 0, 0, 640, 360, gray_of(k)) for k in range(1, RECORDS + 1)))
        proc, wid = self.launch()
        self.open_path(wid, path)

        def at(px, py):
            return x.grab(wid).pixel(px, py)

        wait_for(lambda: at(320, STRIP + 20) == (gray_of(1),) * 3, 10, what="the first record")
        _, _, cw, ch = x.client_geometry(wid)
        # The bar runs 8 px in from the sides, 8 to 18 px above the bottom.
        bar_y = ch - 13
        left, right = 8, cw - 9
        # Over the bar at 75 % of the length: 21.75 s, record 22.
        px = left + int(0.75 * (right - left))
        x.cmd(["xdotool", "mousemove", "--window", wid, str(px), str(bar_y)])
        # The preview stands above the bar, its middle some 60 px up.
        wait_for(lambda: at(px, ch - 100) == (gray_of(22),) * 3, 5, what="the preview of record 22")
        # The picture around it still shows record 1.
        self.assertEqual(at(5, STRIP + 5), (gray_of(1),) * 3, "the position moved")
        # Resting elsewhere shows that time instead.
        px = left + int(0.25 * (right - left))
        x.cmd(["xdotool", "mousemove", "--window", wid, str(px), str(bar_y)])
        wait_for(lambda: at(px, ch - 100) == (gray_of(8),) * 3, 5, what="the preview of record 8")
        # The pointer leaves: the preview goes, and the record shown is the same.
        x.cmd(["xdotool", "mousemove", "--window", wid, str(px), str(STRIP + 10)])
        wait_for(lambda: at(px, ch - 100) == (gray_of(1),) * 3, 5, what="the preview to go")
        # Step FB goes on from record 1.
        x.click(wid, *program.STEP)
        wait_for(lambda: at(5, STRIP + 5) == (gray_of(2),) * 3, 5, what="record 2 after Step FB")
        self.assertEqual(x.windows_of(proc.pid), [wid], "a message came up")

    def test_previews_of_a_header_claiming_32767_squared_take_little_memory(self):
        x = self.use(XSession("openbox"))
        # A spot, then 0.1 s later a record over the whole claimed screen whose
        # pixels are a hole in the file (black), then a last spot 10 s on: a
        # preview of nearly any time samples rows of 32767 pixels.
        side = 32767
        # The whole screen's record without its pixels, which the file then
        # holds as a hole.
        whole = solid("0.1", 0, 0, side, 1, 0)[:-side]
        whole = whole[:-3] + bytes([side & 0xFF, side >> 8]) + b"\0"
        path = self.write("huge.qzt", header("huge", side, side) + solid("", 100, 100, 16, 16, 40) + whole)
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) + side * side)
            f.seek(0, os.SEEK_END)
            f.write(solid("10", 0, 0, 1, 1, 90))
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        proc, wid = self.launch(env={"ASAN_OPTIONS": options})
        self.open_path(wid, path)
        wait_for(lambda: x.grab(wid).pixel(100, STRIP + 100) == (40,) * 3, 10, what="the first record")
        _, _, cw, ch = x.client_geometry(wid)
        held = memory_kb(proc.pid)["VmHWM"]
        # The picture ends above the scroll bar; a preview of the black record
        # is black where the window shows its own gray for what no record
        # painted yet.
        bar_y = ch - 13 - 20
        for px in (cw // 4, cw // 2, cw - 120):
            x.cmd(["xdotool", "mousemove", "--window", wid, str(px), str(bar_y)])
            wait_for(lambda: x.grab(wid).pixel(px, bar_y - 150) == (0,) * 3, 10,
                     what=f"the preview at {px}")
        grown = memory_kb(proc.pid)["VmHWM"] - held
        print(f"previews of a 32767x32767 header: {grown / 1024:.1f} MB above the window without them",
              file=sys.stderr)
        self.assertLess(grown, 64 * 1024, f"{grown} kB for the previews")
        self.assertEqual(x.windows_of(proc.pid), [wid], "a message came up")
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    program.take_program()
    unittest.main(verbosity=2)
