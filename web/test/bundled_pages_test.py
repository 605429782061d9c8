#!/usr/bin/python3
"""The pages esbuild, webpack 5 and Vite made of the packed package
(bundlers/bundle_pages.mjs), each served over HTTP and opened in headless
Chromium: each decodes page.velm to the size, resolution and ink the native
tool reads in it, refuses a cut file with the module's code, and fetches
nothing that is not there (no 404 for the .wasm).
    bundled_pages_test.py OUT_DIR PAGE_VELM"""
import functools
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_test import TOOL, read_pbm, start_browser  # noqa: E402


def expected_title(page):
    with tempfile.TemporaryDirectory() as work:
        pbm = os.path.join(work, "page.pbm")
        subprocess.run([TOOL, "decode", page, pbm], check=True, capture_output=True)
        w, h, rows = read_pbm(pbm)
        info = subprocess.run([TOOL, "info", "--json", page], check=True, capture_output=True, text=True).stdout
    about = json.loads(info)[0]
    ink = sum(bin(b).count("1") for b in rows)
    return (f"decoded {w}x{h} {about['xResolution']}x{about['yResolution']} dpi, ink {ink}; "
            "cut: VELM_ERR_READ_FAILED -7")


def serve(folder, missing):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send_error(self, code, *args, **kwargs):
            if code == 404:
                missing.append(self.path)
            super().send_error(code, *args, **kwargs)

    Handler.extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                              ".js": "text/javascript"}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main(out, page):
    want = expected_title(page)
    driver = start_browser(tempfile.mkdtemp(prefix="velm-bundled-"))
    failures = []
    try:
        for bundler in ("esbuild", "webpack", "vite"):
            missing = []
            server = serve(os.path.join(out, bundler), missing)
            driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
            end, title = time.time() + 60, "loading"
            while time.time() < end and title == "loading":
                time.sleep(0.05)
                title = driver.title
            server.shutdown()
            missing = [m for m in missing if m != "/favicon.ico"]
            if title != want or missing:
                failures.append(f"{bundler}: the page says {title!r}, not {want!r}" +
                                (f"; not found: {', '.join(missing)}" if missing else ""))
            else:
                print(f"  {bundler}: {title}")
    finally:
        driver.quit()
    if failures:
        sys.exit("bundled pages: " + "; ".join(failures))


if __name__ == "__main__":
    main(*sys.argv[1:3])
