// The viewer's decoding and encoding, away from the page's thread. The page
// starts it as a worker from a blob made of this function's source and the
// bundle's (dist/velm.js), which works from disk as well as from a server;
// where no worker can start, the page runs it in place with the same
// messages.
function velmWorkerMain(velm, scope) {
  "use strict";
  const ready = velm.createVelm();

  // The most pixels a page is shown with: one canvas bitmap of them in RGBA
  // takes 512 MiB. A larger page (20000 x 30000 is within the pixel limit,
  // and 2.4 GB of RGBA, more than a browser makes one image of) is shown
  // reduced by the least whole factor that fits, each shown pixel the mix
  // of the two colours in the page pixels under it.
  const MAX_SHOWN_PIXELS = 2 ** 27;
  const reductionOf = (width, height) => {
    let k = 1;
    while (Math.ceil(width / k) * Math.ceil(height / k) > MAX_SHOWN_PIXELS) ++k;
    return k;
  };

  function reducedImageData(image, k) {
    const { width, height, stride, bits } = image;
    const shownWidth = Math.ceil(width / k), shownHeight = Math.ceil(height / k), rowBytes = (width + 7) >>> 3;
    const rgba = new Uint8ClampedArray(shownWidth * shownHeight * 4);
    const [c0, c1] = image.colours.map((s) => parseInt(s.slice(1), 16));
    const channel = (c, shift) => (c >> shift) & 255;
    const inked = new Uint32Array(shownWidth);
    for (let sy = 0; sy < shownHeight; ++sy) {
      inked.fill(0);
      const y0 = sy * k, y1 = Math.min(height, y0 + k);
      for (let y = y0; y < y1; ++y)
        for (let i = 0, row = y * stride; i < rowBytes; ++i) {
          const v = bits[row + i];
          if (!v) continue;
          for (let b = 0, x = i << 3; b < 8 && x < width; ++b, ++x) if (v & (0x80 >> b)) ++inked[(x / k) | 0];
        }
      for (let sx = 0, o = sy * shownWidth * 4; sx < shownWidth; ++sx, o += 4) {
        const f = inked[sx] / ((Math.min(width, sx * k + k) - sx * k) * (y1 - y0));
        for (const [at, shift] of [[0, 16], [1, 8], [2, 0]])
          rgba[o + at] = channel(c0, shift) + (channel(c1, shift) - channel(c0, shift)) * f;
        rgba[o + 3] = 255;
      }
    }
    return new ImageData(rgba, shownWidth, shownHeight);
  }

  const plain = (e) => ({
    message: String(e && e.message || e), code: e && e.code !== undefined ? e.code : null,
    codeName: e && e.codeName || null, row: e && e.row !== undefined ? e.row : null,
  });

  async function decode(api, job) {
    const bytes = new Uint8Array(job.bytes);
    let info;
    try {
      info = api.info(bytes, job.name);
    } catch (e) {
      scope.postMessage({ id: job.id, done: true, ok: false, error: plain(e), info: null, rows: 0 });
      return;
    }
    const stride = (info.width + 7) >>> 3;
    const bits = new Uint8Array(stride * info.height);
    const step = Math.max(1, Math.ceil(info.height / 25));
    let next = step, error = null, rows = info.height;
    try {
      const d = api.decodeRows(bytes, (y, row) => {
        bits.set(row, y * stride);
        if (y >= next) {
          next += step;
          scope.postMessage({ id: job.id, progress: y / info.height });
        }
      }, { name: job.name });
      info.colours = d.colours;
    } catch (e) {
      error = plain(e);
      rows = e.rowsDecoded || 0;
    }
    const image = {
      width: info.width, height: info.height, xres: info.xres, yres: info.yres,
      orientation: info.orientation, colours: info.colours, stride, bits,
    };
    let bitmap = null, shownReduction = reductionOf(info.width, info.height), showError = null;
    // The rows before a failure are shown too; the rest stay paper.
    if (info.width && info.height && typeof createImageBitmap === "function") {
      try {
        bitmap = await createImageBitmap(shownReduction === 1 ? api.toImageData(image)
                                                              : reducedImageData(image, shownReduction));
      } catch (e) {
        bitmap = null;
        showError = String(e && e.message || e);
      }
    }
    const transfer = [bits.buffer];
    if (bitmap) transfer.push(bitmap);
    scope.postMessage({ id: job.id, done: true, ok: !error, error, info, image, rows, bitmap, shownReduction, showError },
                      transfer);
  }

  // The image to encode, as RGBA, while it goes through the threshold.
  let pixels = null;

  function bilevel(api, job, options) {
    const image = api.toBilevel(pixels, options);
    scope.postMessage({ id: job.id, done: true, ok: true, image }, image ? [image.bits.buffer] : []);
  }

  function encode(api, job) {
    const bytes = api.encode(job.image, job.name);
    scope.postMessage({ id: job.id, done: true, ok: true, bytes }, [bytes.buffer]);
  }

  scope.addEventListener("message", async (event) => {
    const job = event.data;
    let api;
    try {
      api = await ready;
    } catch (e) {
      scope.postMessage({ id: job.id, done: true, ok: false, error: plain(e) });
      return;
    }
    try {
      if (job.op === "decode") await decode(api, job);
      else if (job.op === "encode") encode(api, job);
      else if (job.op === "pbm") {
        const bytes = api.toPBM(job.image);
        scope.postMessage({ id: job.id, done: true, ok: true, bytes }, [bytes.buffer]);
      }
      else if (job.op === "parse-pbm") {
        const image = api.parsePBM(new Uint8Array(job.bytes), job.name);
        scope.postMessage({ id: job.id, done: true, ok: true, image }, [image.bits.buffer]);
      } else if (job.op === "source") {
        pixels = { width: job.width, height: job.height, data: new Uint8Array(job.rgba) };
        bilevel(api, job, { name: job.name });
      } else if (job.op === "threshold") bilevel(api, job, { threshold: job.threshold });
      else throw new Error("unknown job " + job.op);
    } catch (e) {
      scope.postMessage({ id: job.id, done: true, ok: false, error: plain(e) });
    }
  });
  scope.postMessage({ hello: true });
  // The host's ranges and defaults, for the page's form.
  ready.then((api) => scope.postMessage({ options: { bounds: api.bounds, defaults: api.defaults } }), () => {});
}
