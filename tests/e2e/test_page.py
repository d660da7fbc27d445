"""Exported web pages in headless Chromium, opened from file:// and driven
through the DevTools protocol: the length the page reports, its canvas at
several moments against `telmora-export --at T` pictures, no request but
the page's own, the timeline's activity strip and marks, and the window's
keys.

Usage: test_page.py PATH_TO_TELMORA_EXPORT BUILT_WITH_PAGES [unittest arguments]
BUILT_WITH_PAGES is 1, or 0 when the build had no emscripten (TELMORA_HTML
off): the tests are then skipped.
"""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from recordings import header, record, solid
from test_browser import Browser, interval_s
from xsession import wait_for

EXPORT = None
WITH_PAGES = True


def gray_png(path):
    """(width, height, gray bytes) of an 8-bit gray PNG, as export writes them."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert (depth, color) == (8, 0), "not an 8-bit gray picture"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, rows, prior = zlib.decompress(idat), [], bytearray(width)
    for y in range(height):
        kind, line = raw[y * (width + 1)], bytearray(raw[y * (width + 1) + 1:(y + 1) * (width + 1)])
        for x in range(width):
            left = line[x - 1] if x else 0
            up, corner = prior[x], prior[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, b"".join(rows)


def pattern(w, h, seed):
    return bytes((x * 7 + y * 13 + seed * 31) & 255 for y in range(h) for x in range(w))


def recording_cases():
    """(name, recording bytes, delays of its playable records, wanted status, the records that are
    marks: those that paint at least half of the screen or wait 2 s or more)."""
    cases = []
    cases.append(("a single record", header("one", 80, 48) + record("", 0, 0, 80, 48, pattern(80, 48, 1)),
                  [""], 0, [1]))
    pauses = [("", 0, 0, 64, 40), ("12", 8, 8, 20, 10), ("0.2", 30, 4, 30, 30), ("25", 0, 20, 64, 20),
              ("0.05", 2, 2, 4, 4)]
    cases.append(("long pauses", header("pauses", 64, 40) + b"".join(
        record(d, x, y, w, h, pattern(w, h, i)) for i, (d, x, y, w, h) in enumerate(pauses)),
        [d for d, *_ in pauses], 0, [1, 2, 4]))
    many = [""] + ["0.01"] * 299
    cases.append(("many 10 ms records", header("many", 48, 32) + b"".join(
        solid(d, (i * 3) % 40, (i * 5) % 24, 8, 8, (i * 37) & 255) for i, d in enumerate(many)), many, 0, []))
    odd = [("", 0, 0, 641, 359), ("1.5", 600, 300, 41, 59), ("0.3", 0, 100, 641, 2), ("2", 320, 0, 1, 359)]
    cases.append(("an odd size, 641x359", header("odd", 641, 359) + b"".join(
        record(d, x, y, w, h, pattern(w, h, i)) for i, (d, x, y, w, h) in enumerate(odd)),
        [d for d, *_ in odd], 0, [1, 4]))
    bad = ["", "0.5", "1"]
    cases.append(("a bad record at the end", header("bad", 40, 30) + b"".join(
        solid(d, i * 10, 0, 10, 30, 60 + i * 50) for i, d in enumerate(bad)) + b"XYZ\x03junk",
        bad, 1, []))
    return cases


def length_ms(delays):
    return round(1000 * sum(interval_s(d) for d in delays))


def record_times_ms(delays):
    times, at = [], 0
    for d in delays:
        at += round(1000 * interval_s(d))
        times.append(at)
    return times


def column_of(ms, length, columns):
    """The timeline's column whose stretch of the length holds `ms`: the stretches are equal, and
    the last one holds the end."""
    for c in range(columns):
        end = length + 1 if c + 1 == columns else length * (c + 1) // columns
        if length * c // columns <= ms < end:
            return c
    raise ValueError(ms)


# The timeline's colours, as the window draws them.
MARK, ACTIVITY, IDLE = [250, 205, 60], [110, 175, 235], [30, 30, 30]
# Activity is counted in 50 ms buckets on recordings as short as these.
BUCKET_MS = 50


class PageBrowser(Browser):
    """The browser, keeping the events it sends between replies."""

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]
            if "method" in message:
                self.events.append(message)

    def open_page(self, path, fragment=""):
        self.events = []
        self.call("Network.enable")
        # A fragment alone would not load the page again.
        self.call("Page.navigate", url="about:blank")
        self.call("Page.navigate", url="file://" + path + fragment)
        wait_for(lambda: self.evaluate("document.readyState") == "complete", 30, interval=0.1,
                 what="the page")
        return self.evaluate(
            "telmoraPage.ready.then(p => ({loadMs: p.loadMs, shownAtMs: p.shownAtMs, status: p.status}))")

    def press(self, key, code, number):
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=number)

    def strip(self):
        """The timeline strip's top row, where the marks' ticks are, and its bottom row, where
        activity starts, as [r, g, b] of each column."""
        return self.evaluate("""(async () => {
            const c = (await telmoraPage.ready).strip;
            const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            const row = (y) => Array.from({length: c.width}, (_, x) =>
                Array.from(d.subarray(4 * (y * c.width + x), 4 * (y * c.width + x) + 3)));
            return {top: row(0), bottom: row(c.height - 1)};
        })()""")

    def shown(self):
        """What the page shows now."""
        return self.evaluate(f"""(async () => {{ const p = await telmoraPage.ready;{self.SHOWN} }})()""")

    # The canvas's gray levels, and the status then.
    SHOWN = """
        const c = p.canvas, d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let s = "";
        for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i]);
        return {gray: btoa(s), status: p.status};"""

    def canvas_at(self, ms):
        """What the page shows after a seek to `ms`."""
        return self.evaluate(f"""(async () => {{
            const p = await telmoraPage.ready;
            p.call.seek({ms}); p.after();{self.SHOWN}
        }})()""")

    def resize(self, width, height, ratio):
        """The browser's window, in CSS pixels, with `ratio` device pixels to each."""
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=ratio,
                  mobile=False)

    def layout(self):
        """The boxes of the screen as shown, the play button, the timeline and the bar once the
        browser has drawn the page, and the window they must lie in."""
        return self.evaluate("""(async () => {
            await telmoraPage.ready;
            await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
            const box = (e) => {
                const b = e.getBoundingClientRect();
                return [b.left, b.top, b.right, b.bottom];
            };
            const whole = document.documentElement, shown = document.querySelectorAll("#stage canvas");
            const id = (name) => box(document.getElementById(name));
            return {screen: Array.from(shown, box).filter(([l, t, r, b]) => r > l), play: id("play"),
                    timeline: id("timeline"), bar: id("bar"), window: [innerWidth, innerHeight],
                    ratio: devicePixelRatio, scrolls: [whole.scrollWidth, whole.scrollHeight]};
        })()""")

    def taken(self, script):
        """`script` run on `g`, the 2d context of a canvas holding a picture of the window, and `p`,
        the page."""
        shot = self.call("Page.captureScreenshot", format="png")["data"]
        return self.evaluate("""(async (shot) => {
            const p = await telmoraPage.ready, picture = new Image();
            picture.src = "data:image/png;base64," + shot;
            await picture.decode();
            const taken = document.createElement("canvas");
            taken.width = picture.width;
            taken.height = picture.height;
            const g = taken.getContext("2d");
            g.drawImage(picture, 0, 0);
            %s
        })(%s)""" % (script, json.dumps(shot)))

    def shown_row(self, left, top, width, height):
        """The grays along the middle row of a box of device pixels in a picture of the window."""
        return self.taken(f"""
            const d = g.getImageData({left}, {top + height // 2}, {width}, 1).data;
            return Array.from({{length: {width}}}, (_, x) => d[4 * x]);""")

    def differing_on_screen(self, factor):
        """How many device pixels of the screen's box in a picture of the window differ from the
        canvas's pixel under them, `factor` device pixels to a recorded pixel each way."""
        return self.taken("""
            const k = %d, c = p.canvas, ratio = taken.width / innerWidth, b = c.getBoundingClientRect();
            const w = c.width * k, h = c.height * k;
            const on = g.getImageData(Math.round(b.left * ratio), Math.round(b.top * ratio), w, h).data;
            const held = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            let differing = 0;
            for (let y = 0; y < h; ++y)
                for (let x = 0; x < w; ++x) {
                    const a = 4 * (y * w + x), r = 4 * (Math.floor(y / k) * c.width + Math.floor(x / k));
                    if (on[a] !== held[r] || on[a + 1] !== held[r] || on[a + 2] !== held[r]) ++differing;
                }
            return differing;""" % factor)

    def paused_after(self, seconds):
        """What the page shows when paused `seconds` after playing from the start."""
        return self.evaluate(f"""(async () => {{
            const p = await telmoraPage.ready;
            p.call.seek(0); p.after();
            p.call.toggle(); p.after();
            await new Promise(r => setTimeout(r, {seconds * 1000}));
            if (p.status.playing) {{ p.call.toggle(); p.after(); }}{self.SHOWN}
        }})()""")


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not WITH_PAGES:
            raise unittest.SkipTest("built without emscripten (TELMORA_HTML is OFF)")
        cls.folder = tempfile.mkdtemp(prefix="telmora-pages-")
        try:
            cls.browser = PageBrowser()
        except BaseException:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def export(self, recording, *arguments, status=0):
        done = subprocess.run([EXPORT, recording, *arguments], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, status, done.stderr.decode(errors="replace"))

    def make(self, name, data, status):
        path = os.path.join(self.folder, name.replace(" ", "_").replace(",", ""))
        with open(path + ".qzt", "wb") as f:
            f.write(data)
        self.export(path + ".qzt", "-o", path + ".html", status=status)
        return path

    def test_each_recording_plays_in_the_page_as_export_pictures_it(self):
        for name, data, delays, status, marks in recording_cases():
            with self.subTest(name):
                path = self.make(name, data, status)
                opened = self.browser.open_page(path + ".html")
                print(f"{name}: first record shown {opened['loadMs']:.1f} ms after the page's script began, "
                      f"{opened['shownAtMs']:.1f} ms after the navigation", file=sys.stderr)
                self.assertEqual(opened["status"]["lengthMs"], length_ms(delays))
                self.assertEqual(opened["status"]["records"], len(delays))
                name_in_header = data[9:9 + data[8]].decode()
                width, height = struct.unpack("<HH", data[9 + data[8]:13 + data[8]])
                self.assertEqual(self.browser.evaluate("document.title"),
                                 f"TELMORA - [{name_in_header}] {width}x{height}")
                requests = [e["params"]["request"]["url"] for e in self.browser.events
                            if e["method"] == "Network.requestWillBeSent"]
                self.assertEqual(requests, ["file://" + path + ".html"])

                total = length_ms(delays)
                for ms in sorted({0, total // 3, total // 2, max(total - 1, 0), total}):
                    self.check_pixels(path, self.browser.canvas_at(ms), ms)
                self.check_strip(delays, marks)

                # Paused in the middle of timed playback, the page shows the record
                # it stands at as export pictures that record's time.
                paused = self.browser.paused_after(0.7)
                self.check_pixels(path, paused, paused["status"]["recordMs"])

                if status:
                    # Played up to the bad record, the page says what the window says.
                    played = self.browser.evaluate("""(async () => {
                        const p = await telmoraPage.ready;
                        p.call.seek(0); p.after();
                        p.call.toggle(); p.after();
                        return new Promise(done => {
                            const check = () => {
                                const m = document.getElementById("message");
                                if (m.style.display === "block") done(m.textContent);
                                else setTimeout(check, 20);
                            };
                            check();
                        });
                    })()""")
                    self.assertEqual(played, "BAD FRAMEBUFFER DATA!")

                # Page Down goes from mark to mark, and stays at the last; Page Up goes back one.
                self.browser.open_page(path + ".html")
                after_first = [m for m in marks if m > 1]
                landings = after_first + [after_first[-1] if after_first else 1]
                before_last = [m for m in marks if m < landings[-1]]
                for key, code, number, wanted in ([("PageDown", "PageDown", 34, k) for k in landings] +
                                                  [("PageUp", "PageUp", 33, before_last[-1] if before_last
                                                    else landings[-1])]):
                    self.browser.press(key, code, number)
                    shown = self.browser.shown()
                    self.assertEqual(shown["status"]["record"], wanted, key)
                    self.check_pixels(path, shown, shown["status"]["recordMs"])

    def check_strip(self, delays, marks):
        strip = self.browser.strip()
        columns, length, times = len(strip["top"]), length_ms(delays), record_times_ms(delays)
        ticks = {c for c, rgb in enumerate(strip["top"]) if rgb == MARK}
        self.assertEqual(ticks, {column_of(times[m - 1], length, columns) for m in marks})
        for k, ms in enumerate(times, 1):
            c = column_of(ms // BUCKET_MS * BUCKET_MS, length, columns)
            self.assertEqual(strip["bottom"][c], ACTIVITY, f"record {k} at {ms} ms, column {c}")
        # The middle of a wait of 2 s or more is shaded, with no activity.
        for before, after in zip(times, times[1:]):
            if after - before >= 2000:
                c = column_of((before + after) // 2, length, columns)
                self.assertEqual(strip["bottom"][c], IDLE, f"the wait from {before} to {after} ms")

    def test_pages_no_canvas_or_limit_holds_are_refused_before_anything_is_written(self):
        cases = (("a screen wider than a canvas", header("wide", 16385, 1) + solid("", 0, 0, 1, 1, 9), [],
                  "larger than a web page's canvas can be, 16384 pixels on a side."),
                 ("a page over --max-bytes", header("small", 8, 8) + solid("", 0, 0, 8, 8, 9),
                  ["--max-bytes", "100000"], "more than --max-bytes 100000."))
        for name, data, options, told in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, "refused")
                with open(path + ".qzt", "wb") as f:
                    f.write(data)
                done = subprocess.run([EXPORT, path + ".qzt", "-o", path + ".html", *options],
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertTrue(done.stderr.decode().rstrip().endswith(told), done.stderr)
                self.assertFalse(os.path.exists(path + ".html"))

    def check_pixels(self, path, shown, ms):
        png = f"{path}-{ms}.png"
        self.export(path + ".qzt", "--at", f"{ms / 1000:.3f}", "-o", png)
        width, height, wanted = gray_png(png)
        self.assertEqual((shown["status"]["width"], shown["status"]["height"]), (width, height))
        got = base64.b64decode(shown["gray"])
        self.assertEqual(len(got), len(wanted))
        differing = sum(a != b for a, b in zip(got, wanted))
        self.assertEqual(differing, 0, f"{differing} pixels differ at {ms} ms")

    def test_the_screen_and_the_bar_fit_the_window_whatever_the_screen(self):
        # Browser windows (CSS width, height, device pixels to a CSS pixel); each after the first
        # is a resize of the open page.
        windows = ((800, 500, 1), (1280, 800, 1), (640, 400, 2))
        # (screen, what each window shows: whole device pixels per recorded pixel, or None where the
        # screen is larger than the room above the bar and is scaled down into it).
        cases = ((2560, 1600, (None, None, None)), (3840, 2160, (None, None, None)),
                 (700, 400, (1, 1, 1)), (120, 64, (6, 10, 10)))
        self.addCleanup(self.browser.call, "Emulation.clearDeviceMetricsOverride")
        for width, height, factors in cases:
            big = factors[0] is None
            # A pattern shows a pixel out of place. A large screen has lines one pixel wide, 16
            # apart, and its second record blacks out its left half.
            lines = bytes(255 if x % 16 == 5 else 0 for x in range(width)) * height
            data = header("fit", width, height) + record("", 0, 0, width, height,
                                                         lines if big else pattern(width, height, 3))
            if big:
                data += solid("1", 0, 0, width // 2, height, 0)
            path = self.make(f"fit-{width}x{height}", data, 0)
            for n, ((across, down, ratio), factor) in enumerate(zip(windows, factors)):
                with self.subTest(screen=f"{width}x{height}", window=f"{across}x{down}x{ratio}"):
                    self.browser.resize(across, down, ratio)
                    if n == 0:
                        self.browser.open_page(path + ".html")
                    shown = self.browser.layout()
                    self.assertEqual((shown["window"], shown["ratio"]), ([across, down], ratio))
                    for part in ("play", "timeline", "bar"):
                        left, top, right, bottom = shown[part]
                        self.assertTrue(0 <= left < right <= across and 0 <= top < bottom <= down,
                                        f"{part} at {shown[part]}, outside {across}x{down}")
                    self.assertLessEqual(shown["scrolls"], [across, down], "the page scrolls")
                    self.assertEqual(len(shown["screen"]), 1, "not one picture of the screen")
                    left, top, right, bottom = shown["screen"][0]
                    self.assertTrue(0 <= left and right <= across and 0 <= top and bottom <= shown["bar"][1],
                                    f"the screen at {shown['screen']}, outside the room above the bar")
                    # In device pixels: the room above the bar and the box shown.
                    room = (across * ratio, (down - (shown["bar"][3] - shown["bar"][1])) * ratio)
                    w, h = round((right - left) * ratio), round((bottom - top) * ratio)
                    if big:
                        # Its shape kept to a device pixel, filling the room one way.
                        self.assertLessEqual(abs(w * height - h * width), max(width, height), (w, h))
                        self.assertLessEqual(min(room[0] - w, room[1] - h), 1, (w, h, room))
                        def lines_shown(wanted):
                            """Each line stays, as one column of the mean of the pixels under it."""
                            row = self.browser.shown_row(round(left * ratio), round(top * ratio), w, h)
                            lit = [gray for gray in row if gray]
                            self.assertEqual(len(lit), wanted, row)
                            self.assertGreaterEqual(min(lit), 255 // -(-width // w), row)

                        if n == 0:
                            lines_shown(width // 16)
                            # Played on: the second record, which playback repaints alone.
                            self.browser.press("p", "KeyP", 80)
                            wait_for(lambda: self.browser.evaluate(
                                "telmoraPage.ready.then(p => p.status.record)") == 2, 20, interval=0.05,
                                what="the second record")
                        lines_shown(width // 32)
                    else:
                        self.assertEqual((w, h), (width * factor, height * factor))
                        self.assertEqual(self.browser.differing_on_screen(factor), 0)

    def test_keys_seek_and_pause(self):
        delays = [""] + ["1"] * 20
        data = header("keys", 32, 32) + b"".join(solid(d, 0, 0, 32, 32, i * 10) for i, d in enumerate(delays))
        path = self.make("keys", data, 0)
        self.browser.open_page(path + ".html")
        press = self.browser.press

        def status():
            return self.browser.evaluate("telmoraPage.ready.then(p => p.status)")

        press("ArrowRight", "ArrowRight", 39)
        self.assertEqual((status()["record"], status()["positionMs"]), (6, 5000))
        press("End", "End", 35)
        self.assertEqual(status()["record"], 21)
        press("Home", "Home", 36)
        self.assertEqual(status()["record"], 1)
        press("p", "KeyP", 80)
        wait_for(lambda: status()["record"] >= 2, 10, interval=0.05, what="playback")
        press("p", "KeyP", 80)
        paused = status()
        self.assertTrue(paused["paused"])
        # Paused for longer than a record's wait, nothing moves.
        wait_for(lambda: self.browser.evaluate(
            "new Promise(r => setTimeout(() => r(true), 1500))"), 10, what="a wait")
        self.assertEqual(status()["record"], paused["record"])

    def test_the_fragment_and_the_options_name_the_moment_the_speed_and_the_end(self):
        # Record k at k - 1 seconds; --speed 4 makes a second last 0.25 s.
        delays = [""] + ["1"] * 20
        data = header("fragment", 32, 32) + b"".join(solid(d, 0, 0, 32, 32, i * 10) for i, d in enumerate(delays))
        path = self.make("fragment", data, 0)
        self.export(path + ".qzt", "-o", path + "-options.html", "--from", "5", "--to", "8", "--speed", "4")
        cases = (("", "#t=0:05.5", 6, 1, False), ("", "#t=12&speed=2", 13, 2, False),
                 ("", "#t=3&autoplay", 4, 1, True), ("-options", "", 6, 4, False),
                 ("-options", "#t=2", 3, 4, False))
        for made, fragment, record, speed, playing in cases:
            with self.subTest(made=made, fragment=fragment):
                s = self.browser.open_page(path + made + ".html", fragment)["status"]
                self.assertEqual((s["record"], s["speed"], s["playing"]), (record, speed, playing))
        # --idle-limit: the wait of 60 s before the last record lasts 0.5 s.
        idle = header("idle", 16, 16) + solid("", 0, 0, 16, 16, 10) + solid("60", 0, 0, 16, 16, 200)
        idle_path = self.make("idle", idle, 0)
        self.export(idle_path + ".qzt", "-o", idle_path + "-cut.html", "--idle-limit", "0.5")
        self.browser.open_page(idle_path + "-cut.html", "#autoplay")
        wait_for(lambda: self.browser.evaluate("telmoraPage.ready.then(p => p.status.record)") == 2, 10,
                 interval=0.05, what="the record after the cut wait")
        s = self.browser.evaluate("telmoraPage.ready.then(p => p.status)")
        self.assertEqual((s["recordMs"], s["lengthMs"]), (60000, 60000))
        # Played from --from, the page pauses before the record at --to.
        self.browser.open_page(path + "-options.html", "#autoplay")
        wait_for(lambda: not self.browser.evaluate("telmoraPage.ready.then(p => p.status.playing)"), 20,
                 interval=0.05, what="the stop at --to")
        self.assertEqual(self.browser.evaluate("telmoraPage.ready.then(p => p.status.record)"), 8)


if __name__ == "__main__":
    EXPORT = os.path.abspath(sys.argv.pop(1))
    WITH_PAGES = sys.argv.pop(1) == "1"
    unittest.main()
