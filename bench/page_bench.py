"""Web pages in headless Chromium: the drift of timed playback over 10 s,
the load of a 10 MB and a 100 MB recording, seeks in a 100 MB one, and the size of the
page beside gzip -9 of the recording, GIF, MP4 and MKV.

Usage: page_bench.py BUILD_FOLDER
(telmora-export, make_demo and telmora_page_recordings built there).
"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from test_page import PageBrowser  # noqa: E402
from xsession import wait_for  # noqa: E402


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, timeout=1800)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    build = os.path.abspath(sys.argv[1])
    export = os.path.join(build, "export", "telmora-export")
    folder = tempfile.mkdtemp(prefix="telmora-page-bench-")
    browser = None
    try:
        run(os.path.join(build, "bench", "telmora_page_recordings"), folder)
        run(os.path.join(build, "tools", "make_demo"), os.path.join(folder, "demo.qzt"))
        for name in ("demo", "desktop", "drift", "10mb", "100mb"):
            run(export, os.path.join(folder, name + ".qzt"), "-o", os.path.join(folder, name + ".html"))
        browser = PageBrowser()

        # Drift: each record's paint against its due time, from the first.
        browser.open_page(os.path.join(folder, "drift.html"))
        late = browser.evaluate("""(async () => {
            const p = await telmoraPage.ready;
            const seen = [];
            return new Promise(done => {
                p.onPaint = (now, s) => {
                    if (!seen.length || seen[seen.length - 1][1] !== s.record) seen.push([now, s.record, s.recordMs]);
                    if (s.record === s.records) done(seen);
                };
                p.call.toggle(); p.after();
            });
        })()""")
        t0, _, ms0 = late[0]
        offsets = [(now - t0) - (ms - ms0) for now, _, ms in late]
        print(f"drift over {(late[-1][2] - ms0) / 1000:.1f} s, {len(late)} records: last record "
              f"{offsets[-1]:+.1f} ms from its due time, the latest {max(offsets):+.1f} ms, "
              f"the earliest {min(offsets):+.1f} ms")

        # Load: from the page's script starting to the first record shown.
        for name, size in (("10mb", "10 MB"), ("100mb", "100 MB")):
            opened = [browser.open_page(os.path.join(folder, name + ".html")) for _ in range(5)]
            loads = [o["loadMs"] for o in opened]
            navigations = [o["shownAtMs"] for o in opened]
            print(f"load of {size} ({os.path.getsize(os.path.join(folder, name + '.qzt'))} bytes), medians of 5: "
                  f"{median(loads):.0f} ms from the page's script ({min(loads):.0f} to {max(loads):.0f}), "
                  f"{median(navigations):.0f} ms from the navigation ({min(navigations):.0f} to "
                  f"{max(navigations):.0f})")

        # Seeks in 100 MB, each timed in the page around the call and the paint: a window that
        # holds the screen one to one, and one where the page scales it down.
        for across, down, shown in ((1400, 900, "one to one"), (800, 500, "scaled down")):
            browser.resize(across, down, 1)
            opened = browser.open_page(os.path.join(folder, "100mb.html"))
            length = opened["status"]["lengthMs"]
            seeks = browser.evaluate(f"""(async () => {{
                const p = await telmoraPage.ready, times = [];
                for (let i = 1; i <= 40; ++i) {{
                    const to = Math.floor(({length} * ((i * 37) % 41)) / 41);
                    const t = performance.now();
                    p.call.seek(to); p.after();
                    times.push(performance.now() - t);
                }}
                return times;
            }})()""")
            print(f"seeks in 100 MB, {shown} in a {across}x{down} window (load {opened['loadMs']:.0f} ms): "
                  f"median {median(seeks):.1f} ms of {len(seeks)}, the slowest {max(seeks):.1f} ms")
        browser.call("Emulation.clearDeviceMetricsOverride")
        # What the page still holds, not what it let go of.
        browser.call("HeapProfiler.collectGarbage")
        memory = browser.evaluate("""telmoraPage.ready.then(p => ({heap: p.heapBytes(),
            js: performance.memory ? performance.memory.usedJSHeapSize : 0}))""")
        size = os.path.getsize(os.path.join(folder, "100mb.qzt"))
        print(f"memory with 100 MB open: the module's heap {memory['heap'] / 2**20:.0f} MiB (snapshots, "
              f"screens, index), the script's heap {memory['js'] / 2**20:.0f} MiB (the recording, "
              f"{size / 2**20:.0f} MiB, in the module's file system)")

        # Sizes.
        print("\n| recording | recording | gzip -9 | page | gzip -9 + 400 KB | GIF | MP4 | MKV |")
        print("|---|---|---|---|---|---|---|---|")
        for name in ("demo", "desktop"):
            rec = os.path.join(folder, name + ".qzt")
            with open(rec, "rb") as f:
                packed = len(gzip.compress(f.read(), 9))
            sizes = {}
            for kind in ("gif", "mp4", "mkv"):
                out = os.path.join(folder, f"{name}.{kind}")
                run(export, rec, "-o", out, "--quiet")
                sizes[kind] = os.path.getsize(out)
            page = os.path.getsize(os.path.join(folder, name + ".html"))
            kb = lambda n: f"{n / 1000:.1f} kB"  # noqa: E731
            print(f"| {name} | {kb(os.path.getsize(rec))} | {kb(packed)} | {kb(page)} | "
                  f"{kb(packed + 400_000)} | {kb(sizes['gif'])} | {kb(sizes['mp4'])} | {kb(sizes['mkv'])} |")
    finally:
        if browser:
            browser.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
