#!/usr/bin/python3
"""WebAssembly decode times in headless Chromium for scripts/bench-web: the
viewer's bundle on a page opened from disk, each file decoded on the page's
thread, the median of the runs in ms after one that warms up.
Usage: chromium_decode.py RUNS FILE...   (prints "FILE MS" lines)"""
import base64
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

WEB = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
runs, files = int(sys.argv[1]), sys.argv[2:]
opts = webdriver.ChromeOptions()
for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--user-data-dir=" + tempfile.mkdtemp(prefix="velm-bench-")]:
    opts.add_argument(a)
if os.geteuid() == 0:
    opts.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
try:
    driver.set_script_timeout(300)
    driver.get("file://" + os.path.join(WEB, "index.html"))
    timed = []
    # A first pass over all the pages lets the engine finish optimising the
    # module's code before the pass that is timed.
    for f in files + files:
        with open(f, "rb") as fh:
            b64 = base64.b64encode(fh.read()).decode()
        ms = driver.execute_async_script("""
            const [b64, runs, done] = arguments;
            (async () => {
              const api = window.velmBench || (window.velmBench = await velm.createVelm());
              const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
              const ms = [];
              let repeats = 1;
              for (let r = 0; r < runs + 1; ++r) {
                const t0 = performance.now();
                for (let k = 0; k < repeats; ++k) api.decode(bytes);
                const once = (performance.now() - t0) / repeats;
                // The first warms up and sets the repeats for 20 ms a run.
                if (r === 0) repeats = Math.max(1, Math.floor(20 / Math.max(once, 0.05)));
                else ms.push(once);
              }
              ms.sort((a, b) => a - b);
              done(ms[ms.length >> 1]);
            })().catch((e) => done(-1));""", b64, runs)
        timed.append((f, ms))
    for f, ms in timed[len(files):]:
        print(f, "%.4f" % ms, flush=True)
finally:
    driver.quit()
