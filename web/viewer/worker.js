// The viewer's decoding and encoding, away from the page's thread. The page
// starts it as a worker from a blob made of this function's source and the
// bundle's (dist/velm.js), which works from disk as well as from a server;
// where no worker can start, the page runs it in place with the same
// messages.
function velmWorkerMain(velm, scope) {
  "use strict";
  const ready = velm.createVelm();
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
    let bitmap = null;
    // The rows before a failure are shown too; the rest stay paper.
    if (info.width && info.height && typeof createImageBitmap === "function") {
      try { bitmap = await createImageBitmap(api.toImageData(image)); } catch (e) { bitmap = null; }
    }
    const transfer = [bits.buffer];
    if (bitmap) transfer.push(bitmap);
    scope.postMessage({ id: job.id, done: true, ok: !error, error, info, image, rows, bitmap }, transfer);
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
      else if (job.op === "source") {
        pixels = { width: job.width, height: job.height, data: new Uint8Array(job.rgba) };
        bilevel(api, job, {});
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
