// The viewer page: files of the format opened by picker or drop, decoded in
// a worker, shown on a canvas with fit, 1:1, zoom and pan; images encoded
// into the format with a threshold and a live preview.
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  if (typeof velmBundle !== "function") {
    // dist/velm.js did not load: nothing here can decode or encode.
    const note = $("not-built");
    note.hidden = false;
    note.textContent = "The WebAssembly module has not been built: dist/velm.js is missing beside this page. " +
      "Build it from the source tree with scripts/build-wasm (or npm run build in web/), then reload.";
    for (const e of document.querySelectorAll("input, button")) e.disabled = true;
    window.velmViewer = { notBuilt: true };
    return;
  }
  // {name, bytes, state: "waiting"|"decoding"|"ok"|"failed", info, image, bitmap, shown, error, rows, item};
  // `shown`: how many page pixels across one bitmap pixel stands for (a page
  // too large for one canvas bitmap is shown reduced), and why it could not
  // be shown at all.
  const files = [];
  let current = -1;
  // The image point at the canvas origin, and device pixels per image pixel
  // across; down the page a pixel is `aspect` times as tall (x resolution
  // over y resolution), so that a page of unequal resolutions keeps its shape.
  const view = { scale: 1, ox: 0, oy: 0, mode: "fit", aspect: 1 };

  // ---- the worker ----------------------------------------------------------
  let jobs = 0;
  const pending = new Map();
  let port = startWorker();

  function startWorker() {
    const source = velmBundle.toString() + "\n" + velmWorkerMain.toString() +
      "\nvelmWorkerMain(velmBundle(), self);\n";
    try {
      const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      const worker = new Worker(url);
      worker.addEventListener("message", onWorkerMessage);
      worker.addEventListener("error", (e) => {
        // No worker here (a policy, or an old browser): run the same code in
        // the page, and give it the jobs still waiting.
        e.preventDefault();
        if (port === worker) {
          port = inPagePort();
          for (const [id, job] of pending) port.postMessage(job.message);
        }
      });
      return worker;
    } catch (e) {
      return inPagePort();
    }
  }

  function inPagePort() {
    const listeners = [];
    const scope = {
      postMessage: (data) => setTimeout(() => onWorkerMessage({ data }), 0),
      addEventListener: (type, fn) => listeners.push(fn),
    };
    velmWorkerMain(velm, scope);
    window.velmViewerInPage = true;
    return { postMessage: (data) => setTimeout(() => listeners.forEach((fn) => fn({ data })), 0) };
  }

  // The form's ranges and defaults, as the host has them (the worker's
  // module tells them); values outside them go to the encode, which
  // refuses them in the host's words.
  let defaultResolution = null;
  function applyOptions(o) {
    const t = $("threshold"), r = $("resolution");
    t.min = String(o.bounds.threshold[0]);
    t.max = String(o.bounds.threshold[1]);
    $("threshold-value").textContent = t.value;
    r.min = String(o.bounds.resolution[0]);
    r.max = String(o.bounds.longHeaderResolution[1]);
    defaultResolution = o.defaults.xres;
    if (r.value === "") r.value = String(defaultResolution);
  }

  function onWorkerMessage(event) {
    const m = event.data;
    if (m.options) { applyOptions(m.options); return; }
    if (m.hello) return;
    const job = pending.get(m.id);
    if (!job) return;
    if (!m.done) { job.onProgress && job.onProgress(m.progress); return; }
    pending.delete(m.id);
    job.resolve(m);
  }

  function run(message, transfer, onProgress) {
    message.id = ++jobs;
    return new Promise((resolve) => {
      pending.set(message.id, { message, resolve, onProgress });
      port.postMessage(message, transfer || []);
    });
  }

  // ---- opening files --------------------------------------------------------
  const isVelm = (b) => b.length >= 4 && b[0] === 0x5a && b[1] === 0x51 && b[2] === 0x57 && (b[3] === 0x41 || b[3] === 0x61);
  const isImage = (b, f) => /^image\//.test(f.type) || /\.(pbm|png|jpe?g|gif|webp|bmp)$/i.test(f.name) ||
    (b[0] === 0x50 && (b[1] === 0x34 || b[1] === 0x31));

  async function openFiles(list) {
    const chosen = Array.from(list);
    let encodeOne = null;
    const toView = [];
    for (const f of chosen) {
      const bytes = new Uint8Array(await f.arrayBuffer());
      if (!isVelm(bytes) && isImage(bytes, f)) encodeOne = { file: f, bytes };
      else toView.push({ name: f.name, bytes });
    }
    if (encodeOne) loadForEncode(encodeOne.file, encodeOne.bytes);
    if (toView.length) addFiles(toView);
  }

  let queue = Promise.resolve(), queued = 0, finished = 0;
  function addFiles(list) {
    const first = files.length;
    for (const { name, bytes } of list) {
      const entry = { name, bytes, state: "waiting", info: null, image: null, bitmap: null, shown: null, error: null,
                      rows: 0 };
      files.push(entry);
      entry.item = thumbItem(entry, files.length - 1);
      ++queued;
      // Whatever becomes of one file, the next is decoded.
      queue = queue.then(() => decodeEntry(entry)).catch((e) => entryFailed(entry, e));
    }
    $("empty-strip").hidden = true;
    updateProgress();
    if (current < 0 || files[current].state === "failed" && !files[current].bitmap) select(first);
  }

  async function decodeEntry(entry) {
    entry.state = "decoding";
    setThumbState(entry, "decoding…");
    updateProgress(0);
    // The worker gets a copy; the page keeps the bytes for the download.
    const copy = entry.bytes.slice();
    const m = await run({ op: "decode", name: entry.name, bytes: copy.buffer }, [copy.buffer],
      (p) => updateProgress(p));
    entry.info = m.info;
    entry.image = m.image || null;
    entry.bitmap = m.bitmap || null;
    entry.rows = m.rows || 0;
    entry.shown = { reduction: m.shownReduction || 1, error: m.showError || null };
    if (entry.image && !entry.bitmap && !entry.shown.error && entry.shown.reduction === 1 && entry.image.width &&
        entry.image.height) {
      // A worker without createImageBitmap: the page makes the bitmap.
      try {
        entry.bitmap = await createImageBitmap(velm.toImageData(entry.image));
      } catch (e) {
        entry.shown.error = String(e && e.message || e);
      }
    }
    if (m.ok && entry.shown.error) {
      // Decoded, yet no canvas here can show it: said in its own entry.
      entry.state = "failed";
      entry.error = { message: entry.name + ": decoded, but this browser cannot show it (" + entry.shown.error + ")",
                      row: null };
      setThumbState(entry, "cannot be shown");
    } else if (m.ok) {
      entry.state = "ok";
      setThumbState(entry, entry.info.width + " × " + entry.info.height);
    } else {
      entry.state = "failed";
      entry.error = m.error;
      setThumbState(entry, "damaged: " + shortCause(m.error));
    }
    drawThumb(entry);
    ++finished;
    updateProgress();
    if (files[current] === entry) show();
  }

  const shortCause = (e) => (e.message || "").replace(/^[^:]*: /, "");

  // A failure of the viewer's own while a file was taken in: that file says
  // so, and the others go on.
  function entryFailed(entry, e) {
    if (entry.state === "ok" || entry.state === "failed") return;
    entry.state = "failed";
    entry.error = { message: entry.name + ": " + String(e && e.message || e), row: null };
    setThumbState(entry, "failed: " + shortCause(entry.error));
    drawThumb(entry);
    ++finished;
    updateProgress();
    if (files[current] === entry) show();
  }

  function updateProgress(part) {
    const box = $("progress-box");
    if (finished >= queued) { box.hidden = true; return; }
    box.hidden = false;
    const busy = files.find((f) => f.state === "decoding");
    $("progress").max = queued;
    $("progress").value = finished + (part || 0);
    $("progress-label").textContent = "Decoding " + (finished + 1) + " of " + queued + (busy ? ": " + busy.name : "");
  }

  // ---- the strip -------------------------------------------------------------
  function thumbItem(entry, index) {
    const li = document.createElement("li");
    const b = document.createElement("button");
    b.type = "button";
    const c = document.createElement("canvas");
    c.width = 96; c.height = 64;
    c.setAttribute("aria-hidden", "true");
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = entry.name;
    const state = document.createElement("span");
    state.className = "state";
    b.append(c, name, state);
    b.addEventListener("click", () => select(index));
    li.append(b);
    $("thumbs").append(li);
    return { li, button: b, canvas: c, state };
  }

  function setThumbState(entry, text) {
    entry.item.state.textContent = text;
    entry.item.li.classList.toggle("failed", entry.state === "failed");
    entry.item.button.setAttribute("aria-label", entry.name + ", " + text);
  }

  function drawThumb(entry) {
    const c = entry.item.canvas, bm = entry.bitmap;
    if (!bm) { c.height = 8; return; }
    const s = Math.min(96 / bm.width, 128 / bm.height);
    c.width = Math.max(1, Math.round(bm.width * s));
    c.height = Math.max(1, Math.round(bm.height * s));
    const g = c.getContext("2d");
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    g.drawImage(bm, 0, 0, c.width, c.height);
  }

  function select(index) {
    if (index < 0 || index >= files.length) return;
    current = index;
    files.forEach((f, i) => f.item.button.setAttribute("aria-current", i === index ? "true" : "false"));
    files[index].item.button.scrollIntoView({ block: "nearest", inline: "nearest" });
    view.mode = "fit";
    show();
  }

  // ---- the page ----------------------------------------------------------------
  const canvas = $("page"), viewport = $("viewport");
  const ctx = canvas.getContext("2d");

  function show() {
    const e = files[current];
    $("viewport-hint").hidden = !!e;
    const err = $("error");
    if (e && e.state === "failed") {
      err.hidden = false;
      err.textContent = e.error.message + (e.info && e.image && e.rows < e.info.height
        ? " — " + e.rows + " of " + e.info.height + " rows decoded before it, shown above the damage" : "");
    } else err.hidden = true;
    fillInfo(e);
    $("save-png").disabled = $("save-pbm").disabled = !(e && e.image);
    $("save-velm").disabled = !e;
    viewport.setAttribute("aria-label", !e ? "No page open" : e.state === "ok"
      ? "Page " + e.name + ", " + e.info.width + " by " + e.info.height + " pixels"
      : e.name + ": " + (e.state === "failed" ? e.error.message : "decoding"));
    if (view.mode === "fit") fit(); else draw();
  }

  function fillInfo(e) {
    const dl = $("info");
    dl.textContent = "";
    if (!e) return;
    const add = (k, v, node) => {
      const dt = document.createElement("dt"), dd = document.createElement("dd");
      dt.textContent = k;
      if (node) dd.append(node); else dd.textContent = v;
      dl.append(dt, dd);
    };
    add("File", e.name);
    const i = e.info;
    if (!i) { add("State", e.state === "failed" ? e.error.message : e.state); return; }
    add("Size", i.width + " × " + i.height + " pixels");
    add("Header", i.header + " (" + (i.header === "long" ? 44 : 28) + " bytes)");
    add("Bits per pixel", String(i.bitsPerPixel));
    add("Resolution", i.xResolution + " × " + i.yResolution + " dpi");
    add("Orientation", i.orientation + (i.orientation === 1 ? " (top-down)" : " (other)"));
    const colours = document.createElement("span");
    i.colours.forEach((c, k) => {
      const sw = document.createElement("span");
      sw.className = "swatch";
      sw.style.background = c;
      colours.append(sw, document.createTextNode(k + ": " + c + (k ? "" : ", ")));
    });
    add("Colours", "", colours);
    add("File bytes", i.fileBytes.toLocaleString("en"));
    add("Stream bytes", i.streamBytes.toLocaleString("en"));
    add("Packed bytes", i.packedBytes.toLocaleString("en"));
    add("Ratio", i.ratio === null ? "–" : i.ratio.toFixed(1) + ":1");
    if (e.bitmap && e.shown && e.shown.reduction > 1)
      add("Shown", "reduced 1:" + e.shown.reduction + ", " + e.bitmap.width + " × " + e.bitmap.height +
          " (larger than one canvas holds); downloads keep every pixel");
    add("State", e.state === "ok" ? "decoded" : e.state !== "failed" ? e.state
      : e.error.row !== null && e.error.row !== undefined ? "damaged at row " + e.error.row : shortCause(e.error));
  }

  function resizeCanvas() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(viewport.clientWidth * dpr));
    const h = Math.max(1, Math.round(viewport.clientHeight * dpr));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  }

  // The page's size in its own pixels, whatever its bitmap's.
  function pageOf(e) {
    if (!e || !e.bitmap) return null;
    return e.info && e.shown && e.shown.reduction > 1 ? { width: e.info.width, height: e.info.height } : e.bitmap;
  }

  function fit() {
    resizeCanvas();
    const bm = pageOf(files[current]);
    view.mode = "fit";
    if (!bm) { draw(); return; }
    const a = aspectOf(files[current]);
    view.scale = Math.min(canvas.width / bm.width, canvas.height / (bm.height * a));
    view.ox = (bm.width - canvas.width / view.scale) / 2;
    view.oy = (bm.height - canvas.height / (view.scale * a)) / 2;
    draw();
  }

  // Height over width of one pixel on paper.
  function aspectOf(e) {
    const i = e && e.info;
    return i && i.xres > 0 && i.yres > 0 ? i.xres / i.yres : 1;
  }

  function zoomTo(scale, cx, cy) {
    const bm = pageOf(files[current]);
    if (!bm) return;
    resizeCanvas();
    if (cx === undefined) { cx = canvas.width / 2; cy = canvas.height / 2; }
    scale = Math.min(64, Math.max(1 / 4096, scale));
    const a = aspectOf(files[current]);
    const ix = view.ox + cx / view.scale, iy = view.oy + cy / (view.scale * a);
    view.scale = scale;
    view.ox = ix - cx / scale;
    view.oy = iy - cy / (scale * a);
    view.mode = "free";
    draw();
  }

  function actualSize() {
    zoomTo(1);
    // Whole pixels at 1:1, so every canvas pixel is one image pixel.
    view.ox = Math.round(view.ox);
    view.oy = Math.round(view.oy);
    draw();
  }

  function panBy(dx, dy) {  // in canvas pixels
    view.ox += dx / view.scale;
    view.oy += dy / (view.scale * aspectOf(files[current]));
    view.mode = "free";
    draw();
  }

  function clampView(bm) {
    // Keep some of the page in sight.
    const vw = canvas.width / view.scale, vh = canvas.height / (view.scale * view.aspect);
    const lo = (n, v) => Math.min(0, n - v) - v / 2, hi = (n, v) => Math.max(0, n - v) + v / 2;
    view.ox = Math.min(hi(bm.width, vw), Math.max(lo(bm.width, vw), view.ox));
    view.oy = Math.min(hi(bm.height, vh), Math.max(lo(bm.height, vh), view.oy));
    if (view.scale === 1) { view.ox = Math.round(view.ox); view.oy = Math.round(view.oy); }
  }

  function draw() {
    resizeCanvas();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const e = files[current];
    const bm = e && e.bitmap, page = pageOf(e);
    $("zoom").textContent = bm ? Math.round(view.scale * 100) + "%" : "–";
    if (!bm) return;
    view.aspect = aspectOf(e);
    clampView(page);
    const sx = view.scale, sy = view.scale * view.aspect;
    const r = e.shown ? e.shown.reduction : 1;  // page pixels a bitmap pixel stands for
    ctx.imageSmoothingEnabled = sx * r < 1 || sy * r < 1;
    ctx.imageSmoothingQuality = "high";
    // A page far longer one way than the other (70000 x 3) would be drawn
    // under a pixel thin at Fit: it is drawn at least two pixels across.
    let w = page.width * sx, h = page.height * sy, x = -view.ox * sx, y = -view.oy * sy;
    if (h < 2) { y -= (2 - h) / 2; h = 2; }
    if (w < 2) { x -= (2 - w) / 2; w = 2; }
    ctx.drawImage(bm, x, y, w, h);
    if (e.state === "failed" && e.info && e.rows < e.info.height) {
      // Where the damage showed.
      const y = (e.rows - view.oy) * sy;
      ctx.fillStyle = "rgba(179, 38, 30, 0.85)";
      ctx.fillRect(0, Math.round(y) - 1, canvas.width, 3);
    }
  }

  // ---- pointer, wheel and keys -------------------------------------------------
  let drag = null;
  viewport.addEventListener("pointerdown", (ev) => {
    if (ev.button !== 0) return;
    drag = { x: ev.clientX, y: ev.clientY, id: ev.pointerId };
    viewport.setPointerCapture(ev.pointerId);
    viewport.classList.add("dragging");
    viewport.focus({ preventScroll: true });
  });
  viewport.addEventListener("pointermove", (ev) => {
    if (!drag || ev.pointerId !== drag.id) return;
    const dpr = window.devicePixelRatio || 1;
    panBy(-(ev.clientX - drag.x) * dpr, -(ev.clientY - drag.y) * dpr);
    drag.x = ev.clientX; drag.y = ev.clientY;
  });
  const endDrag = () => { drag = null; viewport.classList.remove("dragging"); };
  viewport.addEventListener("pointerup", endDrag);
  viewport.addEventListener("pointercancel", endDrag);
  viewport.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    const dpr = window.devicePixelRatio || 1;
    const r = canvas.getBoundingClientRect();
    if (ev.ctrlKey || !ev.shiftKey) zoomTo(view.scale * Math.exp(-ev.deltaY * (ev.deltaMode ? 0.05 : 0.0015)),
      (ev.clientX - r.left) * dpr, (ev.clientY - r.top) * dpr);
    else panBy(ev.deltaY * dpr, 0);
  }, { passive: false });

  document.addEventListener("keydown", (ev) => {
    const t = ev.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
    if (ev.altKey || ev.metaKey || ev.ctrlKey) return;
    const step = Math.round(Math.min(canvas.width, canvas.height) * 0.1);
    const keys = {
      PageDown: () => select(current + 1), PageUp: () => select(current - 1),
      Home: () => select(0), End: () => select(files.length - 1),
      ArrowLeft: () => panBy(-step, 0), ArrowRight: () => panBy(step, 0),
      ArrowUp: () => panBy(0, -step), ArrowDown: () => panBy(0, step),
      "+": () => zoomTo(view.scale * 1.25), "=": () => zoomTo(view.scale * 1.25), "-": () => zoomTo(view.scale / 1.25),
      f: fit, F: fit, 0: fit, 1: actualSize,
    };
    // Arrows move through the strip when it has the focus.
    if (t && t.closest && t.closest("#thumbs") && ev.key.startsWith("Arrow")) {
      const d = ev.key === "ArrowDown" || ev.key === "ArrowRight" ? 1 : -1;
      select(current + d);
      files[current] && files[current].item.button.focus();
      ev.preventDefault();
      return;
    }
    const fn = keys[ev.key];
    if (fn) { fn(); ev.preventDefault(); }
  });

  new ResizeObserver(() => { if (view.mode === "fit") fit(); else draw(); }).observe(viewport);
  $("fit").addEventListener("click", fit);
  $("actual").addEventListener("click", actualSize);
  $("zoom-in").addEventListener("click", () => zoomTo(view.scale * 1.25));
  $("zoom-out").addEventListener("click", () => zoomTo(view.scale / 1.25));
  $("prev").addEventListener("click", () => select(current - 1));
  $("next").addEventListener("click", () => select(current + 1));

  // ---- downloads -----------------------------------------------------------------
  function download(bytesOrBlob, name, type) {
    const blob = bytesOrBlob instanceof Blob ? bytesOrBlob : new Blob([bytesOrBlob], { type });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  }
  const stem = (name) => name.replace(/\.[^.]*$/, "") || "page";
  $("save-velm").addEventListener("click", () => {
    const e = files[current];
    if (e) download(e.bytes, /\.velm$/i.test(e.name) ? e.name : stem(e.name) + ".velm", "application/octet-stream");
  });
  $("save-pbm").addEventListener("click", () => {
    const e = files[current];
    // Made by the module, whose host says which colour is ink.
    if (e && e.image) run({ op: "pbm", image: e.image }).then((m) => {
      if (m.ok) download(new Uint8Array(m.bytes), stem(e.name) + ".pbm", "image/x-portable-bitmap");
    });
  });
  $("save-png").addEventListener("click", () => {
    const e = files[current];
    // The tool's 1-bit PNG: the bits, the file's two colours, its resolution.
    if (e && e.image) velm.toPNG(e.image).then((png) => download(png, stem(e.name) + ".png", "image/png"));
  });

  // ---- encoding --------------------------------------------------------------------
  // The image to encode: its bits as they stand (a PBM, an image of two
  // colours) or, when `grey`, the worker's pixels through the threshold.
  let source = null;

  // What the browser's decoder does not tell of a PNG: its pixels per metre.
  function pngFacts(b) {
    const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (b.length < 33 || sig.some((v, i) => b[i] !== v)) return null;
    const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const facts = { xres: null, yres: null };
    for (let p = 8; p + 8 <= b.length;) {
      const len = dv.getUint32(p), type = String.fromCharCode(b[p + 4], b[p + 5], b[p + 6], b[p + 7]);
      const d = p + 8;
      if (d + len > b.length || type === "IDAT" || type === "IEND") break;
      if (type === "pHYs" && len >= 9 && b[d + 8] === 1) {
        facts.xres = Math.round(dv.getUint32(d) * 0.0254);
        facts.yres = Math.round(dv.getUint32(d + 4) * 0.0254);
      }
      p = d + len + 4;
    }
    return facts;
  }

  async function loadForEncode(file, bytes) {
    const status = $("encode-status");
    status.textContent = "Reading " + file.name + "…";
    $("encode").dataset.state = "reading";
    try {
      if (bytes[0] === 0x50 && (bytes[1] === 0x34 || bytes[1] === 0x31)) {
        // The tool's own PBM reader, in the worker: what the tool refuses is refused here.
        const copy = bytes.slice();
        const m = await run({ op: "parse-pbm", name: file.name, bytes: copy.buffer }, [copy.buffer]);
        if (!m.ok) throw new Error(m.error.message);
        const pbm = m.image;
        source = { name: file.name, width: pbm.width, height: pbm.height, bits: pbm.bits, colours: pbm.colours,
                   xres: null, yres: null, grey: null, kind: "PBM, stored bit for bit" };
      } else {
        const facts = pngFacts(bytes);
        const bm = await createImageBitmap(new Blob([bytes], { type: file.type || "image/png" }),
          { colorSpaceConversion: "none", premultiplyAlpha: "none" });
        const c = new OffscreenCanvas(bm.width, bm.height);
        const g = c.getContext("2d", { willReadFrequently: true });
        g.drawImage(bm, 0, 0);
        const rgba = g.getImageData(0, 0, bm.width, bm.height).data;
        const w = bm.width, h = bm.height;
        source = { name: file.name, width: w, height: h, xres: facts && facts.xres, yres: facts && facts.yres };
        // The tool's colour rules, in the worker: two colours of any kind
        // are kept as they are (the darker as ink), others go through the
        // threshold, alpha over white.
        const m = await run({ op: "source", name: file.name, width: w, height: h, rgba: rgba.buffer }, [rgba.buffer]);
        if (!m.ok) throw new Error(m.error.message);
        if (m.image) Object.assign(source, { bits: m.image.bits, colours: m.image.colours, grey: false,
                                             kind: "two colours, stored bit for bit" });
        else Object.assign(source, { bits: new Uint8Array(((w + 7) >> 3) * h), colours: ["#ffffff", "#000000"],
                                     grey: true, kind: "through the threshold" });
      }
      $("threshold").disabled = !source.grey;
      $("resolution").value = String(source.xres || defaultResolution);
      $("encode-source").textContent = source.name + ": " + source.width + " × " + source.height + ", " + source.kind;
      await applyThreshold();
      $("encode-save").disabled = $("encode-view").disabled = false;
      status.textContent = "";
      $("encode").dataset.state = "ready";
    } catch (e) {
      source = null;
      $("encode-save").disabled = $("encode-view").disabled = true;
      status.textContent = file.name + ": cannot read this image (" + String(e.message || e).replace(file.name + ": ", "") + ")";
      $("encode").dataset.state = "failed";
    }
  }

  let thresholdRun = 0;
  async function applyThreshold() {
    if (!source) return;
    const t = Number($("threshold").value);
    $("threshold-value").textContent = String(t);
    const { width: w, height: h } = source, stride = (w + 7) >> 3;
    if (source.grey) {
      // The worker keeps the pixels; the latest threshold wins.
      const ticket = ++thresholdRun, wanted = source;
      const pending = run({ op: "threshold", threshold: t });
      source.pending = pending;  // what an encode waits for
      const m = await pending;
      if (ticket !== thresholdRun || wanted !== source || !m.ok) return;
      source.bits = m.image.bits;
    }
    const preview = $("preview");
    const s = Math.min(1, 520 / Math.max(w, h, 1));
    preview.width = Math.max(1, Math.round(w * s));
    preview.height = Math.max(1, Math.round(h * s));
    if (!w || !h) return;
    const img = velm.toImageData({ width: w, height: h, stride, bits: source.bits, colours: source.colours });
    const c = new OffscreenCanvas(w, h);
    c.getContext("2d").putImageData(img, 0, 0);
    const g = preview.getContext("2d");
    g.imageSmoothingEnabled = s < 1;
    g.drawImage(c, 0, 0, preview.width, preview.height);
    $("encode").dataset.threshold = source.grey ? String(t) : "";
  }

  async function encodeSource() {
    if (source.pending) await source.pending;
    // Out of what a file can store, the encode refuses it and says so.
    // What the form holds, passed on as it is (an empty one: the default).
    const typed = $("resolution").value;
    const res = typed === "" ? defaultResolution : Math.round(Number(typed));
    const image = { width: source.width, height: source.height, stride: (source.width + 7) >> 3,
                    bits: source.bits.slice(), colours: source.colours, xres: source.xres ? source.xres : res,
                    yres: source.yres ? source.yres : res };
    if (res !== (source.xres || defaultResolution)) image.xres = image.yres = res;
    $("encode-status").textContent = "Encoding…";
    const m = await run({ op: "encode", name: source.name, image }, [image.bits.buffer]);
    if (!m.ok) { $("encode-status").textContent = m.error.message; return null; }
    const bytes = new Uint8Array(m.bytes);
    $("encode-status").textContent = stem(source.name) + ".velm: " + bytes.length.toLocaleString("en") + " bytes";
    return bytes;
  }

  $("threshold").addEventListener("input", applyThreshold);
  $("encode-input").addEventListener("change", async (ev) => {
    const f = ev.target.files[0];
    if (f) loadForEncode(f, new Uint8Array(await f.arrayBuffer()));
    ev.target.value = "";
  });
  $("encode-save").addEventListener("click", async () => {
    if (!source) return;
    const bytes = await encodeSource();
    if (bytes) download(bytes, stem(source.name) + ".velm", "application/octet-stream");
  });
  $("encode-view").addEventListener("click", async () => {
    if (!source) return;
    const bytes = await encodeSource();
    if (bytes) { addFiles([{ name: stem(source.name) + ".velm", bytes }]); select(files.length - 1); }
  });

  // ---- picker and drop ---------------------------------------------------------------
  $("file-input").addEventListener("change", (ev) => { openFiles(ev.target.files); ev.target.value = ""; });
  let dragDepth = 0;
  document.addEventListener("dragenter", (ev) => { ev.preventDefault(); ++dragDepth; $("drop-veil").hidden = false; });
  document.addEventListener("dragleave", () => { if (--dragDepth <= 0) { dragDepth = 0; $("drop-veil").hidden = true; } });
  document.addEventListener("dragover", (ev) => ev.preventDefault());
  document.addEventListener("drop", (ev) => {
    ev.preventDefault();
    dragDepth = 0;
    $("drop-veil").hidden = true;
    if (ev.dataTransfer && ev.dataTransfer.files.length) openFiles(ev.dataTransfer.files);
  });

  // What the tests (and the curious) can read back.
  window.velmViewer = {
    files, view,
    current: () => current,
    settled: () => finished >= queued,
    canvas,
  };
})();
