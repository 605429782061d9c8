// The JavaScript API over the WebAssembly module: files of the format in and
// out as bytes, images as packed bit rows. Used as an ES module (velm.mjs
// imports it) and, with the leading "export " words taken off by
// scripts/build-wasm, inside the classic bundle dist/velm.js; so this file
// imports nothing and starts every export with "export " at a line start.

const RESULT_NAMES = {
  1: "FLT_SUCCESS",
  0: "FLT_NOT_RECOGNISED",
  [-1]: "FLT_OUT_OF_MEMORY",
  [-5]: "FLT_WRITE_FAILED",
  [-7]: "FLT_READ_FAILED",
  [-8]: "FLT_NO_FILE_NAME",
  [-10]: "FLT_OPEN_FAILED",
  [-14]: "FLT_CREATE_FAILED",
  [-27]: "FLT_BAD_BITS_PER_PIXEL",
  [-1101]: "ERROR_BAD_HEADER",
};
const FLT_SUCCESS = 1;
const FLT_NOT_RECOGNISED = 0;
const FLT_OUT_OF_MEMORY = -1;
const FLT_WRITE_FAILED = -5;
const FLT_READ_FAILED = -7;
const FLT_OPEN_FAILED = -10;
const BAD_HEADER = -1101;  // ERROR_BAD_HEADER of the native host library
const HEADER_CUT = 2, HEADER_SIZE_TOO_SMALL = 3;
const FLT_CREATE_FAILED = -14;
// The glue's own stops: a RunRow that does not fit the width, and a row
// callback of the caller's that threw.
const BAD_RUN_ROW = -1001;
const ROW_HANDLER_FAILED = -1000;
const IO_BUFFER_SIZE = 65536;

// A failed call: `code` is the module's result code, `codeName` its name,
// `row` the row where a decode stopped (null when none), `file` the name the
// caller gave. A decode that failed after some rows carries them as `image`.
export class VelmError extends Error {
  constructor(file, cause, code, row = null) {
    super((file ? file + ": " : "") + cause + (row !== null ? " at row " + row : ""));
    this.name = "VelmError";
    this.file = file || "";
    this.cause = cause;
    this.code = code;
    this.codeName = Object.prototype.hasOwnProperty.call(RESULT_NAMES, code) ? RESULT_NAMES[code] : "callback result";
    this.row = row;
  }
}

function hex(rgb) {
  return "#" + (rgb & 0xffffff).toString(16).padStart(6, "0");
}

// "#rrggbb", "#rgb", "white", "black" or [r, g, b] to 0xRRGGBB.
function parseColour(c, which) {
  if (Array.isArray(c) && c.length >= 3 && c.slice(0, 3).every((v) => Number.isInteger(v) && v >= 0 && v <= 255))
    return (c[0] << 16) | (c[1] << 8) | c[2];
  if (typeof c === "string") {
    const s = c.trim().toLowerCase();
    if (s === "white") return 0xffffff;
    if (s === "black") return 0;
    let m = /^#([0-9a-f]{6})$/.exec(s);
    if (m) return parseInt(m[1], 16);
    m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(s);
    if (m) return parseInt(m[1] + m[1] + m[2] + m[2] + m[3] + m[3], 16);
  }
  throw new TypeError("colour " + which + " is not #rrggbb, white, black or [r, g, b]: " + String(c));
}

// a / b to one decimal as C's printf rounds it: toFixed takes the larger
// of two equally near values, printf the even one.
function ratio(a, b) {
  const v = a / b;
  const tenths = Math.floor((a * 10) / b);
  if ((a * 20) % b === 0 && ((a * 20) / b) % 2 === 1) return (tenths % 2 === 0 ? tenths : tenths + 1) / 10;
  return Number(v.toFixed(1));
}

function luminance(rgb) {
  return 299 * ((rgb >> 16) & 255) + 587 * ((rgb >> 8) & 255) + 114 * (rgb & 255);
}

// Which bit value is the darker colour: ink on paper (bit 1 when equal).
export function inkBit(image) {
  const c = image.colours.map((s) => parseColour(s, ""));
  return luminance(c[0]) < luminance(c[1]) ? 0 : 1;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError("expected a Uint8Array, an ArrayBuffer or a typed array of the file's bytes");
}

// RGBA pixels of a decoded image in its own two colours: an ImageData where
// the environment has one (browsers, workers), else {width, height, data}.
export function toImageData(image) {
  const { width, height, bits } = image;
  const stride = image.stride || (width + 7) >> 3;
  const rgba = new Uint8ClampedArray(width * height * 4);
  const px = new Uint32Array(rgba.buffer);
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const word = (rgb) => {
    const r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    return little ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  };
  const c = image.colours.map((s, i) => word(parseColour(s, i)));
  for (let y = 0; y < height; ++y) {
    const row = y * stride;
    let o = y * width;
    for (let x = 0; x < width; x += 8) {
      const v = bits[row + (x >> 3)];
      const n = width - x < 8 ? width - x : 8;
      for (let k = 0; k < n; ++k) px[o++] = c[(v >> (7 - k)) & 1];
    }
  }
  if (typeof ImageData !== "undefined") return new ImageData(rgba, width, height);
  return { width, height, data: rgba };
}

// A raw PBM (P4) of a decoded image, the darker colour as PBM's 1 (black),
// as the velm tool writes it.
export function toPBM(image) {
  const { width, height } = image;
  const rowBytes = (width + 7) >> 3;
  const stride = image.stride || rowBytes;
  const head = new TextEncoder().encode("P4\n" + width + " " + height + "\n");
  const out = new Uint8Array(head.length + rowBytes * height);
  out.set(head);
  const invert = inkBit(image) === 0;
  // Padding bits are zero, as netpbm writes them.
  const lastMask = width % 8 ? (0xff << (8 - (width % 8))) & 0xff : 0xff;
  for (let y = 0; y < height; ++y) {
    const o = head.length + y * rowBytes;
    const row = image.bits.subarray(y * stride, y * stride + rowBytes);
    if (!invert) out.set(row, o);
    else for (let i = 0; i < rowBytes; ++i) out[o + i] = ~row[i] & 255;
    if (rowBytes) out[o + rowBytes - 1] &= lastMask;
  }
  return out;
}

// Packed rows of a PBM, raw (P4) or plain (P1), 1 = black: {width, height,
// stride, bits, colours: white and black}. Throws a TypeError on a bad file.
export function parsePBM(bytes) {
  const b = asBytes(bytes);
  let i = 0;
  if (b[0] !== 0x50 || (b[1] !== 0x34 && b[1] !== 0x31)) throw new TypeError("not a PBM file");
  const plain = b[1] === 0x31;
  i = 2;
  const space = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0b || c === 0x0c;
  const number = () => {
    for (;;) {
      while (i < b.length && space(b[i])) ++i;
      if (b[i] === 0x23) while (i < b.length && b[i] !== 0x0a && b[i] !== 0x0d) ++i;
      else break;
    }
    let n = 0, digits = 0;
    while (i < b.length && b[i] >= 0x30 && b[i] <= 0x39) n = n * 10 + (b[i++] - 0x30), ++digits;
    if (!digits || n > 0xffffffff) throw new TypeError("bad PBM header");
    return n;
  };
  const width = number(), height = number();
  ++i;  // the single whitespace that ends the header
  const rowBytes = (width + 7) >> 3;
  const bits = new Uint8Array(rowBytes * height);
  if (!plain) {
    if (b.length - i < bits.length) throw new TypeError("PBM ends early");
    bits.set(b.subarray(i, i + bits.length));
  } else {
    for (let y = 0; y < height; ++y)
      for (let x = 0; x < width; ++x) {
        while (i < b.length && b[i] !== 0x30 && b[i] !== 0x31) ++i;
        if (i >= b.length) throw new TypeError("PBM ends early");
        if (b[i++] === 0x31) bits[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
      }
  }
  if (width & 7) for (let y = 0; y < height; ++y) bits[y * rowBytes + rowBytes - 1] &= (0xff << (8 - (width & 7))) & 255;
  return { width, height, stride: rowBytes, bits, xres: 200, yres: 200, orientation: 1, colours: ["#ffffff", "#000000"] };
}

function makeApi(M) {
  const FS = M.FS;
  try { FS.mkdir("/velm"); } catch (e) { /* already there */ }
  let serial = 0;
  const scratch = M._malloc(64);  // two int32 arrays of 16 for the exports' outputs
  const rowHandlers = new Map();
  M.onVelmRow = (token, y, ptr, n) => {
    const h = rowHandlers.get(token);
    try {
      h.onRow(y, M.HEAPU8.subarray(ptr, ptr + n));
      return FLT_SUCCESS;
    } catch (e) {
      h.failure = e;
      return ROW_HANDLER_FAILED;
    }
  };
  const ints = (ptr, n) => Array.from(M.HEAP32.subarray(ptr >> 2, (ptr >> 2) + n));
  const withCString = (s, fn) => {
    const n = s.length + 1, p = M._malloc(n);
    for (let k = 0; k < s.length; ++k) M.HEAPU8[p + k] = s.charCodeAt(k);
    M.HEAPU8[p + s.length] = 0;
    try { return fn(p); } finally { M._free(p); }
  };
  // The caller's bytes as a file in the in-memory file system, for one call.
  const withFile = (bytes, fn) => {
    const path = "/velm/f" + ++serial;
    FS.writeFile(path, asBytes(bytes));
    try { return withCString(path, (p) => fn(p, path)); } finally { try { FS.unlink(path); } catch (e) { /* gone */ } }
  };

  const describe = (p, size, name) => {
    const r = M._velm_info(p, scratch);
    if (r === FLT_OPEN_FAILED) throw new VelmError(name, "cannot open", r);
    const v = ints(scratch, 14);
    if (r === BAD_HEADER) {
      // As the native tools say it, from the same reading of the header.
      const [verdict, sizeField, layoutSize] = [v[11], v[12] >>> 0, v[13]];
      if (verdict === HEADER_CUT) throw new VelmError(name, "header cut short: " + size + " of " + layoutSize + " bytes", r);
      if (verdict === HEADER_SIZE_TOO_SMALL)
        throw new VelmError(name, "header size field " + sizeField + " is below the 40 bytes its fields take", r);
      throw new VelmError(name, "header size field " + sizeField + " puts the coded data past the end of the file (" +
        size + " bytes)", r);
    }
    if (r !== FLT_SUCCESS) throw new VelmError(name, "not a file of this format", FLT_NOT_RECOGNISED);
    const width = v[0] >>> 0, height = v[1] >>> 0, headerBytes = v[6];
    const streamBytes = size > headerBytes ? size - headerBytes : 0;
    const packedBytes = ((width + 7) >>> 3) * height;
    return {
      raw: v,
      info: {
        width, height, header: headerBytes === 44 ? "long" : "short", bitsPerPixel: v[2] >>> 0,
        xResolution: v[3], yResolution: v[4], xres: v[3], yres: v[4], orientation: v[5],
        orientationName: v[5] === 1 ? "top-down" : "other",
        colours: [hex(v[7]), hex(v[8])], fileBytes: size, streamBytes, packedBytes,
        // Under three bytes a stream holds only its closing bits.
        ratio: packedBytes > 0 && streamBytes >= 3 ? ratio(packedBytes, streamBytes) : null,
        imageBytes: (v[10] >>> 0) * 2 ** 32 + (v[9] >>> 0),
      },
    };
  };

  const loadFailure = (r, name, d, rows, ready) => {
    switch (r) {
      case FLT_READ_FAILED:
        if (d.height > 0 && rows < d.height && ready) return new VelmError(name, "coded data ends early", r, rows);
        return d.streamBytes < 3 ? new VelmError(name, "coded data ends before it starts", r, 0)
          : new VelmError(name, "read failed", r);
      case FLT_OPEN_FAILED: return new VelmError(name, "cannot open", r);
      case FLT_OUT_OF_MEMORY: return new VelmError(name, "out of memory, or the image is too wide", r);
      case BAD_RUN_ROW: return new VelmError(name, "the module delivered a malformed row", r, rows);
      default: return new VelmError(name, "load failed with result " + r, r);
    }
  };

  // One load, of the whole image (handler null) or row by row to the
  // handler: the info with the palette the load set, the result, the rows
  // delivered, whether the load got as far as the rows, and the image.
  const load = (bytes, name, handler) => withFile(bytes, (p) => {
    const { info: d } = describe(p, asBytes(bytes).length, name);
    if (handler && handler.onStart) handler.onStart(d);
    const stride = (d.width + 7) >>> 3, size = stride * d.height;
    let image = 0;
    if (!handler) {
      image = M._malloc(size || 1);
      if (!image) throw new VelmError(name, "out of memory, or the image is too wide", FLT_OUT_OF_MEMORY);
      M.HEAPU8.fill(0, image, image + size);
    }
    const token = ++serial;
    if (handler) rowHandlers.set(token, handler);
    // The description goes back in as the load's record of the query.
    const described = M._malloc(44);
    M.HEAP32.set(M.HEAP32.subarray(scratch >> 2, (scratch >> 2) + 11), described >> 2);
    const out2 = scratch + 32;
    let r, bits = null;
    try {
      r = M._velm_decode(p, described, IO_BUFFER_SIZE, image, handler ? token : 0, out2);
      if (image) bits = M.HEAPU8.slice(image, image + size);
    } finally {
      M._free(described);
      if (image) M._free(image);
      rowHandlers.delete(token);
    }
    const [rows, ready, c0, c1] = ints(out2, 4);
    if (ready) d.colours = [hex(c0), hex(c1)];
    if (handler && handler.failure) throw handler.failure;
    return { d, r, rows, ready, stride, bits };
  });

  const api = {
    // What `velm info` tells of a file: {width, height, header, bitsPerPixel,
    // xResolution/xres, yResolution/yres, orientation, colours, fileBytes,
    // streamBytes, packedBytes, ratio}.
    info(bytes, name = "") {
      const size = asBytes(bytes).length;
      return withFile(bytes, (p) => describe(p, size, name).info);
    },

    // The whole image: {width, height, xres, yres, orientation, colours,
    // stride, bits} with bits as stored, packed, most significant bit first.
    decode(bytes, name = "") {
      const { d, r, rows, ready, stride, bits } = load(bytes, name, null);
      const result = {
        width: d.width, height: d.height, xres: d.xres, yres: d.yres, orientation: d.orientation,
        colours: d.colours, stride, bits,
      };
      if (r !== FLT_SUCCESS) {
        const e = loadFailure(r, name, d, rows, ready);
        e.image = result;
        e.rowsDecoded = rows;
        throw e;
      }
      return result;
    },

    // Row by row, for pages too large to hold: onRow(y, row) gets each packed
    // row in turn, a view valid only during the call (copy what you keep);
    // options.onStart(info) comes before the first row. Returns the info
    // with the file's colours. A throw from onRow stops the decode and is
    // thrown again.
    decodeRows(bytes, onRow, options = {}) {
      const name = options.name || "";
      const handler = { onRow, onStart: options.onStart, failure: null };
      const { d, r, rows, ready } = load(bytes, name, handler);
      if (r !== FLT_SUCCESS) {
        const e = loadFailure(r, name, d, rows, ready);
        e.rowsDecoded = rows;
        throw e;
      }
      return d;
    },

    // A file of the format from packed rows: {width, height, bits, stride,
    // xres, yres, orientation, colours}; defaults 200 dpi, top-down,
    // ["#ffffff", "#000000"] (bit 1 black ink).
    encode(image, name = "") {
      const { width, height } = image;
      if (!Number.isInteger(width) || width < 0 || width > 0xffffffff || !Number.isInteger(height) || height < 0 ||
          height > 0xffffffff)
        throw new TypeError("width and height must be whole numbers from 0 to 4294967295");
      const rowBytes = (width + 7) >>> 0 >>> 3;
      const stride = image.stride === undefined ? rowBytes : image.stride;
      if (!Number.isInteger(stride) || stride < rowBytes) throw new TypeError("stride is below (width + 7) / 8");
      const bits = asBytes(image.bits || new Uint8Array(0));
      if (height > 0 && bits.length < stride * (height - 1) + rowBytes)
        throw new TypeError("bits hold " + bits.length + " bytes; " + width + " x " + height + " needs " +
                            (stride * (height - 1) + rowBytes));
      const xres = image.xres === undefined ? 200 : image.xres;
      const yres = image.yres === undefined ? xres : image.yres;
      for (const [k, v] of [["xres", xres], ["yres", yres], ["orientation", image.orientation ?? 1]])
        if (!Number.isInteger(v) || v < -0x80000000 || v > 0x7fffffff) throw new TypeError(k + " must be a 32-bit integer");
      const colours = image.colours || ["#ffffff", "#000000"];
      const c = [parseColour(colours[0], 0), parseColour(colours[1], 1)];
      const path = "/velm/f" + ++serial;
      const n = height > 0 ? stride * (height - 1) + rowBytes : 0;
      let heapBits = 0, cp = 0;
      try {
        heapBits = M._malloc(n || 1);
        cp = M._malloc(8);
        if (!heapBits || !cp) throw new VelmError(name, "out of memory, or the image is too wide", FLT_OUT_OF_MEMORY);
        M.HEAPU8.set(bits.subarray(0, n), heapBits);
        M.HEAP32[cp >> 2] = c[0];
        M.HEAP32[(cp >> 2) + 1] = c[1];
        const r = withCString(path, (p) =>
          M._velm_encode(p, width >>> 0, height >>> 0, heapBits, stride, xres, yres, image.orientation ?? 1, cp, scratch));
        if (r !== FLT_SUCCESS) {
          const rows = M.HEAP32[scratch >> 2];
          if (r === FLT_WRITE_FAILED) throw new VelmError(name, "write failed", r, rows);
          if (r === FLT_CREATE_FAILED) throw new VelmError(name, "cannot create the file", r);
          if (r === FLT_OUT_OF_MEMORY) throw new VelmError(name, "out of memory, or the image is too wide", r);
          throw new VelmError(name, "save failed with result " + r, r);
        }
        return FS.readFile(path);
      } finally {
        M._free(heapBits);
        M._free(cp);
        try { FS.unlink(path); } catch (e) { /* never made */ }
      }
    },

    toImageData,
    toPBM,
    parsePBM,
    inkBit,
  };
  return api;
}

// The API over a module made by `factory` (Emscripten's createVelmModule).
export async function createVelmFrom(factory, options = {}) {
  return makeApi(await factory(options));
}
