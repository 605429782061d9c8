#!/usr/bin/python3
"""The viewer in a real headless Chromium: files given through the picker
decode in the page to the native tool's pixels, read back from the canvas at
1:1; a damaged file shows its error and the rows before it while the others
still show; a page too large for one canvas is shown reduced, one no canvas
can show fails in its own entry, and the files after either still open; the
ES module imports in a page and in a module worker; an image encoded in the
page downloads as the native tool's bytes; and a screenshot of a page open
goes to doc/viewer.png."""
import base64
import functools
import glob
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)
SOURCE = os.path.dirname(WEB)
TOOL = os.environ.get("VELM_TOOL", os.path.join(SOURCE, "build/bin/velm"))
# The scanned sample pages when VELM_CORPUS_DIR names them, else generated ones.
CORPUS = os.environ.get("VELM_CORPUS_DIR", "")
C_READ = os.environ.get("VELM_C_READ", os.path.join(SOURCE, "build/bin/velm_c_read"))
# The README's picture is of the scanned pages: a run on generated ones keeps
# its screenshot with its other files, leaving doc/viewer.png as it is.
SCREENSHOT = os.environ.get("VELM_SCREENSHOT", os.path.join(SOURCE, "doc", "viewer.png") if CORPUS else "")


def tool(*args, cwd=None):
    return subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, check=False)


def read_pbm(path):
    """(width, height, packed rows) of a raw PBM as the tool writes it."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 2)
    w, h = map(int, parts[1].split())
    return w, h, parts[2]


def start_browser(downloads):
    opts = webdriver.ChromeOptions()
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1280,800",
              "--force-device-scale-factor=1", "--user-data-dir=" + tempfile.mkdtemp(prefix="velm-chromium-")]:
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.add_experimental_option("prefs", {"download.default_directory": downloads,
                                           "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


# Reads the canvas back: the size, the view, and one bit a pixel (1 where
# the pixel has the file's colour of bit 1), checking that every pixel has
# exactly one of the two colours.
READ_CANVAS = """
const v = window.velmViewer, e = v.files[v.current()], c = v.canvas;
const rows = arguments[0] === null ? e.bitmap.height : arguments[0];
const w = Math.min(c.width, Math.max(0, e.bitmap.width - v.view.ox)), h = Math.min(c.height, Math.max(0, rows - v.view.oy));
const data = c.getContext('2d').getImageData(0, 0, w, h).data;
const col = e.info.colours.map((s) => parseInt(s.slice(1), 16));
const stride = (w + 7) >> 3, bits = new Uint8Array(stride * h);
let strays = 0;
for (let y = 0, i = 0; y < h; ++y) for (let x = 0; x < w; ++x, i += 4) {
  const rgb = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
  if (rgb === col[1] && rgb !== col[0]) bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
  else if (rgb !== col[0] || data[i + 3] !== 255) ++strays;
}
let s = ''; for (let k = 0; k < bits.length; k += 8192) s += String.fromCharCode.apply(null, bits.subarray(k, k + 8192));
return {w, h, ox: v.view.ox, oy: v.view.oy, scale: v.view.scale, strays, bits: btoa(s)};
"""


class ViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velm-viewer-test-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        pages = sorted(glob.glob(os.path.join(CORPUS, "*.pbm"))) if CORPUS else []
        names = [p for p in pages if os.path.basename(p) in ("ccitt1.pbm", "xvlogo.pbm", "hopper_dither.pbm")]
        if not names:  # no sample pages here: generated ones
            names = []
            for kind, w, h in [("text", 1728, 1200), ("dither", 500, 400), ("text", 900, 300)]:
                p = os.path.join(cls.work, "%s-%d.pbm" % (kind, w))
                tool("sample", "--kind", kind, "--width", str(w), "--height", str(h), p).check_returncode()
                names.append(p)
        cls.pages = []
        for p in names:
            stem = os.path.splitext(os.path.basename(p))[0]
            f = os.path.join(cls.work, stem + ".velm")
            back = os.path.join(cls.work, stem + ".back.pbm")
            tool("encode", p, f).check_returncode()
            tool("decode", f, back).check_returncode()
            cls.pages.append((f, read_pbm(back)))
        # A page cut off a third of the way through its coded data.
        whole = cls.pages[0][0]
        cls.damaged = os.path.join(cls.work, "damaged.velm")
        with open(whole, "rb") as src, open(cls.damaged, "wb") as dst:
            data = src.read()
            dst.write(data[: len(data) // 3])
        # The host's words for it, which every front end gives.
        r = subprocess.run([C_READ, "damaged.velm"], cwd=cls.work, capture_output=True, check=False)
        cls.damaged_message = r.stdout.decode().strip().split("\t")[2]
        assert "at row" in cls.damaged_message, cls.damaged_message
        cls.damaged_row = int(cls.damaged_message.rsplit(" ", 1)[1])
        cls.driver = start_browser(cls.downloads)
        cls.driver.get("file://" + os.path.join(WEB, "index.html"))
        cls.wait_for("return !!window.velmViewer")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def wait_for(cls, script, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            value = cls.driver.execute_script(script)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("timed out waiting for: " + script)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open_all(self):
        if self.js("return window.velmViewer.files.length"):
            return
        files = self.opened()
        self.driver.find_element(By.ID, "file-input").send_keys("\n".join(files))
        self.wait_for("return window.velmViewer.files.length === %d && window.velmViewer.settled()" % len(files))

    def opened(self):
        """The files given to the picker, in order: the damaged one second."""
        return [p for p, _ in self.pages[:1]] + [self.damaged] + [p for p, _ in self.pages[1:]]

    def select(self, name):
        index = [os.path.basename(f) for f in self.opened()].index(name)
        self.driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[index].click()
        self.wait_for("return window.velmViewer.current() === %d" % index)
        return index

    def check_pixels(self, expected, rows=None):
        """The canvas at 1:1 against the native tool's rows."""
        self.driver.find_element(By.ID, "actual").click()
        # Above a damaged page's mark of where the damage showed.
        got = self.js(READ_CANVAS, None if rows is None else rows - 2)
        self.assertEqual(got["scale"], 1)
        self.assertEqual(got["strays"], 0, "pixels in neither of the file's colours")
        width, height, pbm = expected
        ox, oy, w, h = int(got["ox"]), int(got["oy"]), got["w"], got["h"]
        self.assertEqual((ox, oy), (got["ox"], got["oy"]), "whole-pixel offsets at 1:1")
        self.assertGreater(w * h, 10000)
        bits = base64.b64decode(got["bits"])
        stride, pstride = (w + 7) // 8, (width + 7) // 8
        last = h
        checked = 0
        for y in range(max(0, -oy), last):
            for x in range(max(0, -ox), w):
                want = pbm[(y + oy) * pstride + ((x + ox) >> 3)] >> (7 - ((x + ox) & 7)) & 1
                have = bits[y * stride + (x >> 3)] >> (7 - (x & 7)) & 1
                if want != have:
                    self.fail("pixel %d,%d differs" % (x + ox, y + oy))
                checked += 1
        self.assertGreater(checked, 10000)
        return got

    def test_1_pages_show_the_native_pixels(self):
        self.open_all()
        self.assertFalse(self.js("return !!window.velmViewerInPage"), "decoding runs in a worker")
        for path, expected in self.pages:
            self.select(os.path.basename(path))
            self.check_pixels(expected)
            # Somewhere else on the page after panning with the keyboard.
            body = self.driver.find_element(By.ID, "viewport")
            body.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_DOWN, Keys.ARROW_DOWN)
            got = self.js(READ_CANVAS, None)
            self.assertEqual(got["strays"], 0)
            info = self.driver.find_element(By.ID, "info").text
            native = json.loads(tool("info", "--json", path).stdout)[0]
            for field in ("%d × %d" % (native["width"], native["height"]), native["header"],
                          "%d × %d dpi" % (native["xResolution"], native["yResolution"]),
                          native["colours"][0], native["colours"][1], "{:,}".format(native["fileBytes"]),
                          "{:,}".format(native["streamBytes"]), "%.1f:1" % native["ratio"]):
                self.assertIn(field, info)

    def wait_download(self, name):
        # Chromium writes a download under a .crdownload name and gives it
        # its own name once it is whole.
        target = os.path.join(self.downloads, name)
        end = time.time() + 30
        while not (os.path.exists(target) and not any(n.endswith(".crdownload") for n in os.listdir(self.downloads))):
            self.assertLess(time.time(), end, name + " never downloaded in full")
            time.sleep(0.05)
        return target

    def wait_painted(self):
        # Two animation frames: what the page drew (a resize's observers
        # included) has reached the screen.
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            " requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def test_1b_downloads_and_keys(self):
        self.open_all()
        path, (width, height, pbm) = self.pages[1]
        stem = os.path.splitext(os.path.basename(path))[0]
        self.select(stem + ".velm")
        self.driver.find_element(By.ID, "save-pbm").click()
        with open(self.wait_download(stem + ".pbm"), "rb") as f:
            self.assertEqual(f.read(), b"P4\n%d %d\n" % (width, height) + pbm, "PBM as the tool writes it")
        self.driver.find_element(By.ID, "save-png").click()
        native_png = os.path.join(self.work, stem + ".native.png")
        tool("decode", path, native_png).check_returncode()
        with Image.open(self.wait_download(stem + ".png")) as im, Image.open(native_png) as want:
            # The tool's 1-bit PNG: palette, resolution and bits alike.
            self.assertEqual((im.mode, im.size, im.info.get("dpi"), im.getpalette()[:6], im.tobytes()),
                             (want.mode, want.size, want.info.get("dpi"), want.getpalette()[:6], want.tobytes()))
            self.assertEqual(im.size, (width, height))
            grey = im.convert("L").tobytes()
        stride = (width + 7) // 8
        for y in range(0, height, 7):
            for x in range(width):
                ink = pbm[y * stride + (x >> 3)] >> (7 - (x & 7)) & 1
                self.assertEqual(grey[y * width + x], 0 if ink else 255, "PNG pixel %d,%d" % (x, y))
        self.driver.find_element(By.ID, "save-velm").click()
        with open(self.wait_download(stem + ".velm"), "rb") as a, open(path, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # Keys: 1 for 1:1, + and - zoom, F fits, Home and End go through the files.
        vp = self.driver.find_element(By.ID, "viewport")
        zoom = lambda: self.driver.find_element(By.ID, "zoom").text
        vp.send_keys("1")
        self.assertEqual(zoom(), "100%")
        vp.send_keys("+")
        self.assertEqual(zoom(), "125%")
        vp.send_keys("-", "-")
        self.assertEqual(zoom(), "80%")
        vp.send_keys("f")
        self.assertEqual(self.js("return window.velmViewer.view.mode"), "fit")
        vp.send_keys(Keys.HOME)
        self.assertEqual(self.js("return window.velmViewer.current()"), 0)
        vp.send_keys(Keys.END)
        self.assertEqual(self.js("return window.velmViewer.current()"), len(self.opened()) - 1)

    def test_2_damaged_file_shows_its_error_and_rows_before_it(self):
        self.open_all()
        index = self.select("damaged.velm")
        error = self.driver.find_element(By.ID, "error")
        self.assertTrue(error.is_displayed())
        self.assertIn(self.damaged_message, error.text)
        self.assertIn("%d of" % self.damaged_row, error.text)
        thumb = self.driver.find_elements(By.CSS_SELECTOR, "#thumbs li")[index]
        self.assertIn("failed", thumb.get_attribute("class"))
        self.assertIn("damaged", thumb.text)
        # The rows decoded before the damage are the whole page's.
        self.js("window.velmViewer.view.oy = 0")
        self.check_pixels(self.pages[0][1], rows=self.damaged_row)
        # The others still show, and Page Down reaches them.
        self.driver.find_element(By.ID, "viewport").send_keys(Keys.PAGE_DOWN)
        self.wait_for("return window.velmViewer.current() === %d" % (index + 1))
        self.assertFalse(error.is_displayed())
        self.check_pixels(self.pages[1][1])
        states = self.js("return window.velmViewer.files.map((f) => f.state)")
        self.assertEqual(states, ["ok", "failed"] + ["ok"] * (len(self.pages) - 1))

    def test_2b_dropped_files_open_and_a_damaged_one_breaks_nothing(self):
        self.open_all()
        before = self.js("return window.velmViewer.files.length")
        dropped = [self.damaged, self.pages[-1][0]]
        payload = [["notes.txt", base64.b64encode(b"not a page at all\n").decode()]]
        for p in dropped:
            with open(p, "rb") as f:
                payload.append(["dropped-" + os.path.basename(p), base64.b64encode(f.read()).decode()])
        self.js("""const dt = new DataTransfer();
            for (const [name, b64] of arguments[0])
              dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""",
                payload)
        self.wait_for("return window.velmViewer.files.length === %d && window.velmViewer.settled()" % (before + 3))
        states = self.js("return window.velmViewer.files.slice(-3).map((f) => [f.name, f.state, f.error && f.error.message])")
        self.assertEqual(states, [["notes.txt", "failed", "notes.txt: not a file of this format"],
                                  ["dropped-damaged.velm", "failed",
                                   self.damaged_message.replace("damaged.velm", "dropped-damaged.velm")],
                                  ["dropped-" + os.path.basename(self.pages[-1][0]), "ok", None]])
        self.driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[before].click()
        self.assertIn("not a file of this format", self.driver.find_element(By.ID, "error").text)
        self.driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[before + 2].click()
        self.check_pixels(self.pages[-1][1])

    def test_3_screenshot_with_a_page_open(self):
        self.open_all()
        self.select(os.path.basename(self.pages[0][0]))
        self.driver.find_element(By.ID, "fit").click()
        self.wait_for("return window.velmViewer.view.mode === 'fit'")
        self.wait_painted()
        shot = SCREENSHOT or os.path.join(self.work, "viewer.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        self.driver.save_screenshot(shot)
        with Image.open(shot) as im:
            self.assertEqual(im.size[0], 1280)
            self.assertGreater(im.size[1], 500)

    def test_4_encode_in_the_page_gives_the_native_bytes(self):
        # A grey picture with a resolution: a gradient with dark strokes.
        png = os.path.join(self.work, "grey.png")
        im = Image.new("L", (301, 157))
        im.putdata([((x * 255) // 300 + (60 if (x // 7 + y // 5) % 3 else -60)) % 256
                    for y in range(157) for x in range(301)])
        im.save(png, dpi=(150, 150))
        threshold = 100
        native = os.path.join(self.work, "grey-native.velm")
        tool("encode", "--threshold", str(threshold), png, native).check_returncode()
        self.driver.find_element(By.ID, "encode-input").send_keys(png)
        self.wait_for("return document.getElementById('encode').dataset.state === 'ready'")
        slider = self.driver.find_element(By.ID, "threshold")
        self.assertTrue(slider.is_enabled())
        self.js("const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('input'));",
                slider, threshold)
        self.assertEqual(self.driver.find_element(By.ID, "threshold-value").text, str(threshold))
        self.driver.find_element(By.ID, "encode-save").click()
        target = self.wait_download("grey.velm")
        with open(target, "rb") as a, open(native, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the page's encode and the tool's differ")
        # A PBM is stored bit for bit, no threshold.
        pbm = os.path.join(self.work, "page.pbm")
        tool("sample", "--kind", "dither", "--width", "203", "--height", "77", pbm).check_returncode()
        native = os.path.join(self.work, "page-native.velm")
        tool("encode", pbm, native).check_returncode()
        self.driver.find_element(By.ID, "encode-input").send_keys(pbm)
        self.wait_for("return document.getElementById('encode-source').textContent.startsWith('page.pbm')")
        self.assertFalse(slider.is_enabled())
        self.driver.find_element(By.ID, "encode-save").click()
        target = self.wait_download("page.velm")
        with open(target, "rb") as a, open(native, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # A resolution no file can store is refused as the host refuses it,
        # not cut to fit.
        res = self.driver.find_element(By.ID, "resolution")
        # The form's ranges and default are the host's.
        self.assertEqual((slider.get_attribute("min"), slider.get_attribute("max")), ("0", "255"))
        self.assertEqual((res.get_attribute("min"), res.get_attribute("max")), ("1", "2147483647"))
        for typed in ("70000", "0"):
            self.js("arguments[0].value = arguments[1];", res, typed)
            self.driver.find_element(By.ID, "encode-save").click()
            self.wait_for("return document.getElementById('encode-status').textContent"
                          f".includes('x resolution must be 1 to 65535, not {typed}')")
        self.js("arguments[0].value = '200';", res)
        # A two-colour palette PNG with a resolution, as the tool writes one:
        # its colours and resolution are kept.
        coloured = os.path.join(self.work, "coloured.velm")
        tool("encode", "--colour0", "#f0e0d0", "--colour1", "#102030", "--resolution", "300", pbm,
             coloured).check_returncode()
        png = os.path.join(self.work, "palette.png")
        tool("decode", coloured, png).check_returncode()
        native = os.path.join(self.work, "palette-native.velm")
        tool("encode", png, native).check_returncode()
        self.driver.find_element(By.ID, "encode-input").send_keys(png)
        self.wait_for("return document.getElementById('encode-source').textContent.startsWith('palette.png')")
        self.assertFalse(slider.is_enabled())
        self.assertEqual(self.driver.find_element(By.ID, "resolution").get_attribute("value"), "300")
        self.driver.find_element(By.ID, "encode-save").click()
        with open(self.wait_download("palette.velm"), "rb") as a, open(native, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_4b_two_colours_of_any_kind_are_kept_bit_for_bit(self):
        png = os.path.join(self.work, "two.png")
        im = Image.new("RGB", (203, 61), (0x33, 0x66, 0xCC))
        for y in range(61):
            for x in range(203):
                if (x * 7 + y * 3) % 11 < 4:
                    im.putpixel((x, y), (0xFF, 0xEE, 0x00))
        im.save(png, dpi=(240, 240))
        native = os.path.join(self.work, "two-native.velm")
        tool("encode", png, native).check_returncode()
        self.driver.find_element(By.ID, "encode-input").send_keys(png)
        self.wait_for("return document.getElementById('encode-source').textContent.startsWith('two.png')")
        self.wait_for("return document.getElementById('encode').dataset.state === 'ready'")
        self.assertFalse(self.driver.find_element(By.ID, "threshold").is_enabled())
        self.driver.find_element(By.ID, "encode-save").click()
        with open(self.wait_download("two.velm"), "rb") as a, open(native, "rb") as b:
            self.assertEqual(a.read(), b.read(), "kept with its two colours, as the tool keeps them")

    def open_one(self, path):
        before = self.js("return window.velmViewer.files.length")
        self.driver.find_element(By.ID, "file-input").send_keys(path)
        self.wait_for("return window.velmViewer.files.length === %d && window.velmViewer.settled()" % (before + 1))
        self.driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[before].click()
        self.wait_for("return window.velmViewer.current() === %d" % before)
        self.driver.find_element(By.ID, "fit").click()

    # Where the canvas is painted at least half opaque: the drawn page's box
    # in canvas pixels.
    PAINTED = """const c = window.velmViewer.canvas, d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
        for (let y = 0; y < c.height; ++y) for (let x = 0; x < c.width; ++x)
          if (d[(y * c.width + x) * 4 + 3] >= 128) { x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y); }
        return {w: x1 - x0 + 1, h: y1 - y0 + 1, cw: c.width, ch: c.height};"""

    def test_6b_unequal_resolutions_keep_the_page_shape(self):
        pbm = os.path.join(self.work, "fax.pbm")
        tool("sample", "--kind", "text", "--width", "800", "--height", "300", pbm).check_returncode()
        fax = os.path.join(self.work, "fax.velm")
        tool("encode", "--xres", "200", "--yres", "100", pbm, fax).check_returncode()
        self.open_one(fax)
        box = self.js(self.PAINTED)
        # 800 x 300 pixels of 1/200 by 1/100 inch: 4 by 3 inches.
        self.assertAlmostEqual(box["w"] / box["h"], 4 / 3, delta=0.02)

    def test_6c_a_long_thin_page_is_visible_at_fit(self):
        pbm = os.path.join(self.work, "thin.pbm")
        tool("sample", "--kind", "dither", "--width", "70000", "--height", "3", pbm).check_returncode()
        thin = os.path.join(self.work, "thin.velm")
        tool("encode", pbm, thin).check_returncode()
        self.open_one(thin)
        self.assertEqual(self.js("const v = window.velmViewer; return v.files[v.current()].state"), "ok")
        box = self.js(self.PAINTED)
        self.assertGreaterEqual(box["h"], 2)
        self.assertGreater(box["w"], box["cw"] * 0.9)

    def test_9b_the_es_module_imports_in_a_page_and_in_a_module_worker(self):
        # Served from this machine's loopback, as a site serves the package.
        class Quiet(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".mjs": "text/javascript", ".wasm": "application/wasm"}

            def log_message(self, *args):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=WEB))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d/" % server.server_address[1]
        driver = start_browser(self.downloads)
        try:
            driver.set_script_timeout(60)
            driver.get(base + "index.html")
            path, expected = self.pages[0]
            with open(path, "rb") as f:
                data = base64.b64encode(f.read()).decode()
            got = driver.execute_async_script("""
                const [data, base, done] = arguments;
                const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
                const size = (v, b) => { const i = v.decode(b); return [i.width, i.height]; };
                const page = import(base + "velm.mjs").then(async (m) => size(await m.createVelm(), bytes));
                const source = `import { createVelm } from "${base}velm.mjs";
                  onmessage = async (e) => postMessage((${size})(await createVelm(), new Uint8Array(e.data)));`;
                const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })),
                                          { type: "module" });
                const inWorker = new Promise((resolve, reject) => {
                  worker.onmessage = (e) => resolve(e.data);
                  worker.onerror = (e) => reject(e.message || "the worker failed");
                });
                worker.postMessage(bytes.buffer.slice(0));
                Promise.all([page, inWorker]).then(done, (e) => done("failed: " + e));""", data, base)
            self.assertEqual(got, [[expected[0], expected[1]]] * 2)
        finally:
            driver.quit()
            server.shutdown()
            server.server_close()

    def test_9_without_the_module_the_page_says_so(self):
        bare = os.path.join(self.work, "bare")
        shutil.copytree(WEB, bare, ignore=shutil.ignore_patterns("dist", "node_modules"))
        driver = start_browser(self.downloads)
        try:
            driver.get("file://" + os.path.join(bare, "index.html"))
            note = driver.find_element(By.ID, "not-built")
            self.assertTrue(note.is_displayed())
            self.assertIn("WebAssembly module has not been built", note.text)
            self.assertIn("scripts/build-wasm", note.text)
            self.assertFalse(driver.find_element(By.ID, "encode-save").is_enabled())
        finally:
            driver.quit()

    def test_6_a_large_page_decodes_in_the_worker_with_progress(self):
        pbm = os.path.join(self.work, "large.pbm")
        tool("sample", "--kind", "text", "--width", "7000", "--height", "10000", pbm).check_returncode()
        big = os.path.join(self.work, "large.velm")
        tool("encode", pbm, big).check_returncode()
        back = os.path.join(self.work, "large.back.pbm")
        tool("decode", big, back).check_returncode()
        before = self.js("""window.velmSeen = [];
            new MutationObserver(() => { const p = document.getElementById('progress');
              if (!document.getElementById('progress-box').hidden) window.velmSeen.push(p.value / p.max); })
              .observe(document.getElementById('progress-box'), {attributes: true, subtree: true, childList: true});
            return window.velmViewer.files.length""")
        self.driver.find_element(By.ID, "file-input").send_keys(big)
        self.wait_for("return window.velmViewer.files.length === %d && window.velmViewer.settled()" % (before + 1))
        seen = self.js("return window.velmSeen")
        self.assertTrue(any(0 < v < 1 for v in seen), "progress shown part-way: %r" % seen[:10])
        self.driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[before].click()
        self.check_pixels(read_pbm(back))

    def test_6d_a_page_too_large_for_a_canvas_is_shown_reduced_and_the_next_still_opens(self):
        # 20000 x 30000 is within the pixel limit, but its RGBA (2.4 GB) is
        # more than a browser makes one image of.
        pbm = os.path.join(self.work, "huge.pbm")
        tool("sample", "--kind", "text", "--width", "20000", "--height", "30000", pbm).check_returncode()
        huge = os.path.join(self.work, "huge.velm")
        tool("encode", "--resolution", "600", pbm, huge).check_returncode()
        back = os.path.join(self.work, "huge.back.pbm")
        tool("decode", huge, back).check_returncode()
        os.unlink(pbm)
        ordinary, expected = self.pages[1]
        before = self.js("return window.velmViewer.files.length")
        self.driver.find_element(By.ID, "file-input").send_keys(huge + "\n" + ordinary)
        self.wait_for("return window.velmViewer.files.length === %d && window.velmViewer.settled()" % (before + 2),
                      timeout=240)
        states = self.js("return window.velmViewer.files.slice(arguments[0]).map((f) => "
                         "[f.state, f.item.state.textContent, f.shown && f.shown.reduction, "
                         "f.bitmap && f.bitmap.width, f.bitmap && f.bitmap.height])", before)
        # The least whole reduction that fits 2^27 pixels: 1:3.
        self.assertEqual(states, [["ok", "20000 × 30000", 3, 6667, 10000],
                                  ["ok", states[1][1], 1, expected[0], expected[1]]])
        self.select_at(before)
        self.assertIn("reduced 1:3", self.driver.find_element(By.ID, "info").text)
        box = self.js(self.PAINTED)
        self.assertAlmostEqual(box["w"] / box["h"], 2 / 3, delta=0.02)
        # The shown pixels are the page's, three by three, as Pillow reduces them.
        rows = [0, 40, 2345, 6789, 9999]
        shown = self.js("""const b = window.velmViewer.files[arguments[0]].bitmap;
            const c = new OffscreenCanvas(b.width, b.height), g = c.getContext('2d');
            g.drawImage(b, 0, 0);
            return arguments[1].map((y) => Array.from(g.getImageData(0, y, b.width, 1).data.filter((_, i) => i % 4 === 0)));""",
                        before, rows)
        limit, Image.MAX_IMAGE_PIXELS = Image.MAX_IMAGE_PIXELS, None  # the page is ours: no bomb
        try:
            with Image.open(back) as im:
                bands = [im.crop((0, 3 * y, im.width, min(im.height, 3 * y + 3))).convert("L").reduce(3) for y in rows]
        finally:
            Image.MAX_IMAGE_PIXELS = limit
        for y, row, band in zip(rows, shown, bands):
            want = list(band.getdata())
            worst = max(abs(a - b) for a, b in zip(row, want))
            self.assertLessEqual(worst, 1, "row %d of the reduced page" % y)
        self.assertTrue(any(v < 255 for band in bands for v in band.getdata()), "the rows compared have ink")
        # The ordinary page after it shows its own pixels at 1:1.
        self.select_at(before + 1)
        self.check_pixels(expected)

    def select_at(self, index):
        self.driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[index].click()
        self.wait_for("return window.velmViewer.current() === %d" % index)
        self.driver.find_element(By.ID, "fit").click()

    def test_7_without_workers_the_page_decodes_in_place(self):
        driver = start_browser(self.downloads)
        try:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": "delete window.Worker;"})
            driver.get("file://" + os.path.join(WEB, "index.html"))
            path, expected = self.pages[0]
            driver.find_element(By.ID, "file-input").send_keys(path)
            end = time.time() + 60
            while not driver.execute_script("return window.velmViewer.files.length === 1 && window.velmViewer.settled()"):
                self.assertLess(time.time(), end)
                time.sleep(0.05)
            self.assertTrue(driver.execute_script("return !!window.velmViewerInPage"))
            self.assertEqual(driver.execute_script("return window.velmViewer.files[0].state"), "ok")
            main = self.driver
            type(self).driver = driver
            try:
                self.check_pixels(expected)
            finally:
                type(self).driver = main
        finally:
            driver.quit()

    def test_7b_a_page_no_canvas_here_can_show_fails_in_its_own_entry_and_the_next_goes_on(self):
        # A browser that cannot make the first page's bitmap (the page runs
        # the worker's code in place, so the refusal can be arranged).
        (refused, (width, _, _)), (ordinary, _) = self.pages[1], self.pages[0]
        driver = start_browser(self.downloads)
        try:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
                delete window.Worker;
                const real = window.createImageBitmap;
                window.createImageBitmap = (image, ...rest) => image.width === %d
                  ? Promise.reject(new RangeError("no bitmap of this size")) : real(image, ...rest);""" % width})
            driver.get("file://" + os.path.join(WEB, "index.html"))
            driver.find_element(By.ID, "file-input").send_keys(refused + "\n" + ordinary)
            end = time.time() + 60
            while not driver.execute_script("return window.velmViewer.files.length === 2 && window.velmViewer.settled()"):
                self.assertLess(time.time(), end, "the files never settled")
                time.sleep(0.05)
            states = driver.execute_script("return window.velmViewer.files.map((f) => "
                                           "[f.state, f.item.state.textContent, f.error && f.error.message])")
            self.assertEqual(states[0][:2], ["failed", "cannot be shown"])
            self.assertIn("no bitmap of this size", states[0][2])
            self.assertEqual(states[1][0], "ok")
            driver.find_elements(By.CSS_SELECTOR, "#thumbs button")[0].click()
            self.assertIn("cannot show it (no bitmap of this size)", driver.find_element(By.ID, "error").text)
            # Its downloads still hold every pixel.
            self.assertTrue(driver.find_element(By.ID, "save-pbm").is_enabled())
        finally:
            driver.quit()

    def test_8_nothing_went_wrong_in_the_console(self):
        self.open_all()
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_5_phone_sized_screen(self):
        self.open_all()
        self.driver.set_window_size(390, 844)
        try:
            self.wait_for("return window.innerWidth <= 390")
            self.wait_painted()
            overflow = self.js("return document.documentElement.scrollWidth - window.innerWidth")
            self.assertLessEqual(overflow, 0, "the page scrolls sideways on a phone")
            self.assertTrue(self.driver.find_element(By.ID, "viewport").is_displayed())
            # Every control has a name a screen reader can say.
            unnamed = self.js("""return [...document.querySelectorAll('button, input, output')].filter((e) =>
                !(e.getAttribute('aria-label') || e.textContent.trim() || (e.labels && e.labels.length))).map((e) => e.id)""")
            self.assertEqual(unnamed, [])
        finally:
            self.driver.set_window_size(1280, 800)


if __name__ == "__main__":
    unittest.main(verbosity=2)
