"""Exported videos played in a real browser: headless Chromium, driven
through its DevTools protocol, reads a video's length the way a page that
plays it does, seeks into every picture and reads a pixel back through a
canvas.

Usage: test_browser.py PATH_TO_TELMORA_EXPORT [unittest arguments]
"""

import base64
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from recordings import header, solid
from xsession import wait_for

EXPORT = None

# The browser's own name on Debian, and what else it may be called.
BROWSERS = ("chromium", "chromium-browser")

WIDTH, HEIGHT = 96, 64
# Full-screen records of a gray of their own, with long pauses between
# short ones: (delay text, gray). Delays of 0.055 s or less last 0.12 s.
RECORDS = [("", 30), ("0.1", 200), ("0.2", 80), ("30", 160), ("0.15", 60), ("0.07", 230),
           ("20", 110), ("0.3", 250), ("0.05", 20), ("0.1", 140)]
HOLD_S = 3.0  # how long the last picture stays


def interval_s(delay):
    if not delay:
        return 0.0
    seconds = float(delay)
    return 0.12 if seconds <= 0.055 else seconds


def expected_pictures():
    """(time in seconds, gray) of each picture, and the video's length."""
    pictures, at = [], 0.0
    for delay, gray in RECORDS:
        at += interval_s(delay)
        pictures.append((round(at, 3), gray))
    return pictures, round(at + HOLD_S, 3)


class WebSocket:
    """The client side of RFC 6455, as much as the DevTools protocol needs:
    text messages, masked on the way out."""

    def __init__(self, url):
        assert url.startswith("ws://"), url
        host_port, _, path = url[len("ws://"):].partition("/")
        host, _, port = host_port.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the browser closed the connection")
            reply += chunk
        head, _, self.buffer = reply.partition(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError(head.decode(errors="replace"))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the browser closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, text):
        payload = text.encode()
        n = len(payload)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the browser closed the connection")
            if opcode in (0x9, 0xA):  # ping and pong carry nothing for us
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


class Browser:
    """Headless Chromium with a fresh profile and one page, ended by its
    process id."""

    def __init__(self):
        program = next((shutil.which(name) for name in BROWSERS if shutil.which(name)), None)
        if not program:
            raise unittest.SkipTest("no chromium installed")
        self.profile = tempfile.mkdtemp(prefix="telmora-browser-")
        args = [program, "--headless=new", "--disable-gpu", "--mute-audio", "--no-first-run",
                "--no-default-browser-check", "--autoplay-policy=no-user-gesture-required",
                f"--user-data-dir={self.profile}", "--remote-debugging-address=127.0.0.1",
                "--remote-debugging-port=0", "about:blank"]
        # The browser's sandbox refuses to start as root.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.next_id = 0
        self.ws = None
        try:
            port_file = os.path.join(self.profile, "DevToolsActivePort")
            port = int(wait_for(lambda: self._port(port_file), 30, what="the browser's DevTools port"))
            page = wait_for(lambda: self._page(port), 30, interval=0.1, what="the browser's page")
            self.ws = WebSocket(page["webSocketDebuggerUrl"])
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _port(port_file):
        """The port the browser listens on, once it has written it."""
        try:
            with open(port_file) as f:
                lines = f.read().split("\n")
        except FileNotFoundError:
            return None
        return lines[0] if len(lines) >= 2 and lines[0].isdigit() else None

    @staticmethod
    def _page(port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as reply:
            targets = json.load(reply)
        return next((t for t in targets if t.get("type") == "page"), None)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]

    def evaluate(self, script):
        result = self.call("Runtime.evaluate", expression=script, awaitPromise=True,
                           returnByValue=True, timeout=60000)
        if "exceptionDetails" in result:
            raise RuntimeError(json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def close(self):
        if self.ws:
            self.ws.close()
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class FileHandler(http.server.BaseHTTPRequestHandler):
    """Serves the files of one folder with byte ranges, without which the
    browser cannot seek in a video."""

    folder = None

    def do_GET(self):
        path = os.path.join(self.folder, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        start, end = 0, len(data) - 1
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes="):
            first, _, last = wanted[len("bytes="):].split(",")[0].partition("-")
            if first:
                start, end = int(first), int(last) if last else end
            else:
                start = max(len(data) - int(last), 0)
            end = min(end, len(data) - 1)
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        else:
            self.send_response(200)
        kind = {"html": "text/html", "mp4": "video/mp4", "webm": "video/webm"}
        self.send_header("Content-Type", kind.get(path.rsplit(".", 1)[-1], "application/octet-stream"))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        self.wfile.write(data[start:end + 1])

    def log_message(self, *args):
        pass


# In the page: the video built in script as a page that plays it builds it,
# its length read at loadeddata, then for each time a seek, the picture drawn
# into a canvas and its middle pixel read.
PROBE = """
(async (src, seeks) => {
  const video = document.createElement('video');
  video.muted = true;
  const loaded = new Promise((ok, fail) => {
    video.addEventListener('loadeddata', ok, {once: true});
    video.addEventListener('error', () => fail(new Error('cannot play: ' +
        (video.error && video.error.message))), {once: true});
  });
  video.src = src;
  document.body.appendChild(video);
  await loaded;
  const duration = video.duration;
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d', {willReadFrequently: true});
  const grays = [];
  for (const [t, another] of seeks) {
    // The picture of the new time is presented after the seek has ended;
    // a seek that stays on the same picture presents none.
    const presented = another ? new Promise(ok => {
      video.requestVideoFrameCallback((now, frame) => ok(frame.mediaTime));
      setTimeout(() => ok(null), 30000);
    }) : null;
    const seeked = new Promise(ok => video.addEventListener('seeked', ok, {once: true}));
    video.currentTime = t;
    await seeked;
    const mediaTime = presented ? await presented : null;
    context.drawImage(video, 0, 0);
    const pixel = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    grays.push([video.currentTime, mediaTime, pixel[0], pixel[1], pixel[2]]);
  }
  // A stream tells its length once it has been read to its end.
  const read = video.duration;
  video.remove();
  return {duration, read, grays};
})(%s, %s)
"""


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="telmora-videos-")
        with open(os.path.join(cls.folder, "index.html"), "w") as page:
            page.write("<!DOCTYPE html><html><body></body></html>")
        data = header("browser", WIDTH, HEIGHT) + b"".join(
            solid(delay, 0, 0, WIDTH, HEIGHT, gray) for delay, gray in RECORDS)
        cls.recording = os.path.join(cls.folder, "pauses.qzt")
        with open(cls.recording, "wb") as f:
            f.write(data)
        # Served over HTTP, so that the canvas may be read.
        handler = type("Handler", (FileHandler,), {"folder": cls.folder})
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.origin = f"http://127.0.0.1:{cls.server.server_address[1]}"
        try:
            cls.browser = Browser()
            cls.browser.call("Page.navigate", url=cls.origin + "/index.html")
            wait_for(lambda: cls.browser.evaluate("document.readyState") == "complete", 30,
                     interval=0.1, what="the page")
        except BaseException:
            cls.server.shutdown()
            cls.server.server_close()
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def export(self, name, *options, piped=False):
        out = os.path.join(self.folder, name)
        command = [EXPORT, self.recording, "--quiet", "--last-frame", str(HOLD_S), *options]
        if piped:
            with open(out, "wb") as f:
                done = subprocess.run(command + ["--format", name.rsplit(".", 1)[1]], stdout=f,
                                      stderr=subprocess.PIPE, timeout=120)
        else:
            done = subprocess.run(command + ["-o", out], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return name

    def check_plays(self, name, whole_length=True):
        pictures, length = expected_pictures()
        # The middle of every picture's time, and just before the end.
        ends = [t for t, _ in pictures[1:]] + [length]
        times = [(t + end) / 2 for (t, _), end in zip(pictures, ends)] + [length - 0.05]
        grays = [g for _, g in pictures] + [pictures[-1][1]]
        due = [p for p, _ in pictures] + [pictures[-1][0]]
        # Whether each seek lands on another picture than the one before.
        seeks = [[t, i == 0 or due[i] != due[i - 1]] for i, t in enumerate(times)]
        found = self.browser.evaluate(PROBE % (json.dumps(self.origin + "/" + name),
                                               json.dumps(seeks)))
        if whole_length:
            self.assertAlmostEqual(found["duration"], length, delta=0.0011, msg=name)
        self.assertAlmostEqual(found["read"], length, delta=0.0011, msg=name)
        for (t, another), gray, picture, (at, shown, r, g, b) in zip(seeks, grays, due,
                                                                   found["grays"]):
            with self.subTest(video=name, seconds=t):
                self.assertAlmostEqual(at, t, delta=0.002)
                # The picture presented is the one due, with its time.
                if another:
                    self.assertIsNotNone(shown, "no picture was presented")
                    self.assertAlmostEqual(shown, picture, delta=0.002)
                for channel in (r, g, b):
                    self.assertAlmostEqual(channel, gray, delta=8)

    def test_an_mp4_file_plays_its_whole_length_and_seeks_to_each_picture(self):
        self.check_plays(self.export("file.mp4"))

    def test_an_mp4_through_a_pipe_plays_its_whole_length_and_seeks_to_each_picture(self):
        self.check_plays(self.export("piped.mp4", piped=True))

    def test_a_webm_file_plays_its_whole_length_and_seeks_to_each_picture(self):
        self.check_plays(self.export("file.webm"))

    def test_a_webm_through_a_pipe_holds_its_last_picture_as_long_as_a_file(self):
        # A stream has no length in front: the browser tells none at first.
        self.check_plays(self.export("piped.webm", piped=True), whole_length=False)


if __name__ == "__main__":
    EXPORT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
