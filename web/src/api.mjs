// The JavaScript API over the WebAssembly module: files of the format in and
// out as bytes, images as packed bit rows. Used as an ES module (velm.mjs
// imports it) and, with the leading "export " words taken off by the web
// build (web/cmake/finish.cmake), inside the classic bundle dist/velm.js; so this file
// imports nothing and starts every export with "export " at a line start.

const OK = 1;
// What a JavaScript callback returns to stop the module's call: anything but
// OK does; the callback's own exception is thrown again afterwards.
const STOP = 0;

// A failed call, as the host library reports it: `message` its one line
// ("file: cause at row N"), `cause` without file and row, `code` the result
// code and `codeName` its name (both the module's), `row` where a decode
// stopped (null when none), `file` the name the caller gave. A decode that
// failed after some rows carries them as `image`.
export class VelmError extends Error {
  constructor(message, { file = "", cause = message, code, codeName, row = null } = {}) {
    super(message);
    this.name = "VelmError";
    this.file = file;
    this.cause = cause;
    this.code = code;
    this.codeName = codeName;
    this.row = row;
  }
}

function hex(rgb) {
  return "#" + (rgb & 0xffffff).toString(16).padStart(6, "0");
}

// A colour as the API hands it out ("#rrggbb", as decode, toBilevel and
// parsePBM name them) or as [r, g, b], to 0xRRGGBB; null for anything else.
// Colour text of the other forms people write is the module's to read (an
// instance's colourOf, on the tool's own parser).
function givenColour(c) {
  if (Array.isArray(c) && c.length >= 3 && c.slice(0, 3).every((v) => Number.isInteger(v) && v >= 0 && v <= 255))
    return (c[0] << 16) | (c[1] << 8) | c[2];
  if (typeof c === "string" && /^#[0-9a-f]{6}$/.test(c)) return parseInt(c.slice(1), 16);
  return null;
}

// The two colours of an image the functions outside an instance paint or
// write: as the API hands them out.
function givenColours(image) {
  const colours = image.colours || [];
  return [0, 1].map((i) => {
    const v = givenColour(colours[i]);
    if (v === null)
      throw new TypeError("colour " + i + " is not \"#rrggbb\" or [r, g, b]: " + String(colours[i]) +
                          " (an instance of createVelm() takes every colour the tool takes)");
    return v;
  });
}

// a / b to one decimal as C's printf rounds it: toFixed takes the larger
// of two equally near values, printf the even one.
function ratio(a, b) {
  const v = a / b;
  const tenths = Math.floor((a * 10) / b);
  if ((a * 20) % b === 0 && ((a * 20) / b) % 2 === 1) return (tenths % 2 === 0 ? tenths : tenths + 1) / 10;
  return Number(v.toFixed(1));
}

function asBytes(bytes, what = "the file's bytes") {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError("expected a Uint8Array, an ArrayBuffer or a typed array of " + what);
}

// An image's dimensions and rows, checked against each other before any of
// its bytes are read (or handed to the module): {width, height, rowBytes,
// stride, bits}. `pixelBytes` is the bytes a pixel takes in `data` (RGBA: 4)
// for unpacked pixels, else the rows are packed bits.
function checkedImage(image, { field = "bits", pixelBytes = 0 } = {}) {
  if (!image || typeof image !== "object") throw new TypeError("expected an image: {width, height, " + field + "}");
  const { width, height } = image;
  if (!Number.isInteger(width) || width < 0 || width > 0xffffffff || !Number.isInteger(height) || height < 0 ||
      height > 0xffffffff)
    throw new TypeError("width and height must be whole numbers from 0 to 4294967295, not " + String(width) +
                        " x " + String(height));
  const rowBytes = pixelBytes ? width * pixelBytes : Math.ceil(width / 8);
  const stride = pixelBytes || image.stride === undefined ? rowBytes : image.stride;
  if (!Number.isInteger(stride) || stride < rowBytes)
    throw new TypeError("stride " + String(stride) + " is below the " + rowBytes + " bytes a row of " + width +
                        " pixels takes");
  const given = image[field];
  const bits = given === undefined && !pixelBytes ? new Uint8Array(0) : asBytes(given, "the image's " + field);
  const needed = height > 0 && width > 0 ? stride * (height - 1) + rowBytes : 0;
  if (bits.length < needed)
    throw new TypeError(field + " hold " + bits.length + " bytes; " + width + " x " + height + " needs " + needed);
  return { width, height, rowBytes, stride, bits };
}

// RGBA pixels of a decoded image in its own two colours: an ImageData where
// the environment has one (browsers, workers), else {width, height, data}.
export function toImageData(image) {
  return paint(image, givenColours(image));
}

// The pixels of `image` in the colours of bit values 0 and 1 (0xRRGGBB).
function paint(image, colours) {
  const { width, height, stride, bits } = checkedImage(image);
  const rgba = new Uint8ClampedArray(width * height * 4);
  const px = new Uint32Array(rgba.buffer);
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const word = (rgb) => {
    const r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    return little ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  };
  const c = colours.map(word);
  for (let y = 0; y < height; ++y) {
    const row = y * stride;
    let o = y * width;
    for (let x = 0; x < width; x += 8) {
      const v = bits[row + (x >> 3)];
      const n = width - x < 8 ? width - x : 8;
      for (let k = 0; k < n; ++k) px[o++] = c[(v >> (7 - k)) & 1];
    }
  }
  if (typeof ImageData !== "undefined" && width > 0 && height > 0) return new ImageData(rgba, width, height);
  return { width, height, data: rgba };
}

// A 1-bit palette PNG of a decoded image, as `velm decode x.png` writes it:
// the bits as stored, the file's two colours as the palette, the resolution
// in pixels per metre. Compressed with the environment's own deflate
// (CompressionStream: browsers, workers, Node 18+), else in stored blocks.
export async function toPNG(image) {
  return pngOf(image, givenColours(image));
}

// The PNG of `image` with the palette `colours` (0xRRGGBB of bit values 0
// and 1). PNG has no empty image: one of no rows or columns is refused, as
// the tool's writer refuses it.
async function pngOf(image, colours) {
  const { width, height, rowBytes, stride, bits } = checkedImage(image);
  if (!width || !height) throw new RangeError("an empty image (" + width + "x" + height + "), which PNG cannot hold");
  const raw = new Uint8Array((rowBytes + 1) * height);
  const lastMask = width % 8 ? (0xff << (8 - (width % 8))) & 0xff : 0xff;
  for (let y = 0; y < height; ++y) {
    const o = y * (rowBytes + 1) + 1;  // filter byte 0: none
    raw.set(bits.subarray(y * stride, y * stride + rowBytes), o);
    raw[o + rowBytes - 1] &= lastMask;
  }
  let data;
  if (typeof CompressionStream === "function") {
    const stream = new Blob([raw]).stream().pipeThrough(new CompressionStream("deflate"));
    data = new Uint8Array(await new Response(stream).arrayBuffer());
  } else {
    data = storedZlib(raw);
  }
  const ihdr = new Uint8Array(13);
  const dv = new DataView(ihdr.buffer);
  dv.setUint32(0, width);
  dv.setUint32(4, height);
  ihdr.set([1, 3, 0, 0, 0], 8);  // 1 bit, palette, deflate, filter 0, no interlace
  const plte = new Uint8Array(6);
  colours.forEach((c, i) => plte.set([(c >> 16) & 255, (c >> 8) & 255, c & 255], i * 3));
  const chunks = [chunk("IHDR", ihdr), chunk("PLTE", plte)];
  if (Number.isFinite(image.xres) && Number.isFinite(image.yres) && image.xres > 0 && image.yres > 0) {
    const phys = new Uint8Array(9);
    const pv = new DataView(phys.buffer);
    pv.setUint32(0, Math.round(image.xres / 0.0254));
    pv.setUint32(4, Math.round(image.yres / 0.0254));
    phys[8] = 1;  // per metre
    chunks.push(chunk("pHYs", phys));
  }
  chunks.push(chunk("IDAT", data), chunk("IEND", new Uint8Array(0)));
  const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, signature.length));
  let o = 0;
  for (const part of [signature, ...chunks]) { out.set(part, o); o += part.length; }
  return out;
}

let crcTable = null;
function crc32(bytes, crc = 0xffffffff) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 255] ^ (crc >>> 8);
  return crc >>> 0;
}

function chunk(type, body) {
  const out = new Uint8Array(body.length + 12);
  const dv = new DataView(out.buffer);
  dv.setUint32(0, body.length);
  for (let k = 0; k < 4; ++k) out[4 + k] = type.charCodeAt(k);
  out.set(body, 8);
  dv.setUint32(8 + body.length, (crc32(out.subarray(4, 8 + body.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// A zlib stream of stored (uncompressed) blocks.
function storedZlib(raw) {
  const blocks = Math.max(1, Math.ceil(raw.length / 65535));
  const out = new Uint8Array(2 + raw.length + blocks * 5 + 4);
  out[0] = 0x78; out[1] = 0x01;
  let o = 2;
  for (let b = 0; b < blocks; ++b) {
    const part = raw.subarray(b * 65535, Math.min(raw.length, (b + 1) * 65535));
    out[o++] = b === blocks - 1 ? 1 : 0;
    out[o++] = part.length & 255; out[o++] = part.length >> 8;
    out[o++] = ~part.length & 255; out[o++] = (~part.length >> 8) & 255;
    out.set(part, o);
    o += part.length;
  }
  let a = 1, d = 0;
  for (let i = 0; i < raw.length; ++i) { a = (a + raw[i]) % 65521; d = (d + a) % 65521; }
  new DataView(out.buffer).setUint32(o, ((d << 16) | a) >>> 0);
  return out;
}

// A whole number, else a TypeError; its range is the host's to check.
function whole(value, what) {
  if (typeof value !== "number" || !Number.isInteger(value)) throw new TypeError(what + " must be a whole number");
  return value;
}

// The host's options (velm/options.h), as the module numbers them.
const OPTIONS = { threshold: 1, resolution: 2, longHeaderResolution: 3, orientation: 4, page: 5, maxPixels: 6 };
const INVALID_ARGUMENT = -100;
// What a caller of this API can do about a refusal, after the host's own
// words, which name no front end's options.
const HINTS = { [-1100]: " (maxPixels: Infinity lifts it)" };

function makeApi(M, defaultMaxPixels) {
  if (M._velm_web_open() !== OK) throw new Error("the module's filter failed: " + M.UTF8ToString(M._velm_web_error_message()));
  const hostDefault = M._velm_web_default_max_pixels();
  // Outputs of the exports: 9 words, 3 doubles, then the rows delivered and
  // an encode's data pointer and size.
  const scratch = M._malloc(80);
  const WORDS = scratch, SIZES = scratch + 40, ROWS = scratch + 64, DATA = scratch + 68, SIZE = scratch + 72;
  // Every option's range, as the host checks it.
  const bounds = {};
  for (const [name, option] of Object.entries(OPTIONS)) {
    if (M._velm_web_option_bounds(option, SIZES) !== OK) throw new Error("the module has no option " + name);
    bounds[name] = [M.HEAPF64[SIZES >> 3], M.HEAPF64[(SIZES >> 3) + 1]];
  }
  const [minRes, maxRes] = bounds.resolution, [minOrientation, maxOrientation] = bounds.orientation;
  // What a write stores when the caller says nothing.
  M._velm_web_write_defaults(scratch);
  const [defaultXres, defaultYres, defaultOrientation, ...defaultColours] = M.HEAP32.slice(scratch >> 2, (scratch >> 2) + 5);
  const defaults = { xres: defaultXres, yres: defaultYres, orientation: defaultOrientation,
                     colours: defaultColours.map(hex) };
  let serial = 0;
  const handlers = new Map();
  const callback = (token, fn) => {
    const h = handlers.get(token);
    try {
      fn(h);
      return OK;
    } catch (e) {
      h.failure = e;
      return STOP;
    }
  };
  M.onVelmStart = (token) => callback(token, (h) => h.start());
  M.onVelmRow = (token, y, ptr, n) => callback(token, (h) => h.row(y, M.HEAPU8.subarray(ptr, ptr + n)));
  M.onVelmSource = (token, y, ptr, n) => callback(token, (h) => h.source(y, M.HEAPU8.subarray(ptr, ptr + n)));

  const readInfo = () => {
    const w = M.HEAP32.subarray(WORDS >> 2, (WORDS >> 2) + 9);
    const s = M.HEAPF64.subarray(SIZES >> 3, (SIZES >> 3) + 3);
    const width = w[1] >>> 0, height = w[2] >>> 0, [fileBytes, streamBytes, packedBytes] = s;
    return {
      width, height, header: w[0] === 1 ? "long" : "short", bitsPerPixel: w[3] >>> 0,
      xResolution: w[4], yResolution: w[5], xres: w[4], yres: w[5], orientation: w[6],
      orientationName: w[6] === 1 ? "top-down" : "other",
      colours: [hex(w[7]), hex(w[8])], fileBytes, streamBytes, packedBytes,
      // Under three bytes a stream holds only its closing bits.
      ratio: packedBytes > 0 && streamBytes >= 3 ? ratio(packedBytes, streamBytes) : null,
    };
  };
  // The host's failure (or the glue's own) as a VelmError.
  const failure = (file) => {
    const code = M._velm_web_error_code(), row = M._velm_web_error_row();
    return new VelmError(M.UTF8ToString(M._velm_web_error_message()) + (HINTS[code] || ""), {
      file, cause: M.UTF8ToString(M._velm_web_error_cause()), code, codeName: M.UTF8ToString(M._velmCodeName(code)),
      row: row < 0 ? null : row,
    });
  };
  // n bytes of the module's heap, or a RangeError when it has not that many.
  const alloc = (n) => {
    const p = n <= 0xffffffff ? M._malloc(n || 1) : 0;
    if (!p) throw new RangeError("the module's memory cannot take " + n + " bytes more");
    return p;
  };
  // Colour text as the tool takes it ("#rgb", "#rrggbb", the "#" may be
  // left out, "white", "black"), through the tool's own parser, or [r, g,
  // b]: 0xRRGGBB, or a TypeError.
  const colourOf = (c, which) => {
    const given = Array.isArray(c) ? givenColour(c) : null;
    if (given !== null) return given;
    if (typeof c === "string" && !c.includes("\0")) {
      const p = heapString(c);
      try {
        if (M._velm_web_parse_colour(p, scratch)) return M.HEAP32[scratch >> 2];
      } finally {
        M._free(p);
      }
    }
    throw new TypeError("colour " + which + " is not #rgb, #rrggbb, white, black or [r, g, b]: " + String(c));
  };
  const coloursOf = (image) => {
    if (image.colours === undefined) return defaultColours;
    if (!Array.isArray(image.colours) || image.colours.length < 2)
      throw new TypeError("colours must be two colours, of bit values 0 and 1");
    return [colourOf(image.colours[0], 0), colourOf(image.colours[1], 1)];
  };
  const heapString = (s) => {
    const b = new TextEncoder().encode(s);
    const p = alloc(b.length + 1);
    M.HEAPU8.set(b, p);
    M.HEAPU8[p + b.length] = 0;
    return p;
  };
  // The host's refusal of a value out of its option's range, as a
  // RangeError in the host's words (a TypeError for what is no number).
  const refusal = () => {
    const e = failure("");
    return Object.assign(new RangeError(e.message), { code: e.code, codeName: e.codeName });
  };
  const checked = (option, value, what) => {
    whole(value, what);
    const np = heapString(what), shown = heapString(String(value));
    try {
      if (M._velm_web_check_option(option, value, np, shown) !== OK) throw refusal();
    } finally {
      M._free(np);
      M._free(shown);
    }
    return value;
  };
  // A value for a 32-bit field of the host's, which checks it against the
  // page: one no such field can carry is refused by the widest range.
  const field = (option, value, what) =>
    (whole(value, what) | 0) === value ? value : checked(option, value, what);
  const checkLimit = (v, what) => {
    if (v === undefined) return undefined;
    if (v === Infinity) return 0;
    if (typeof v !== "number" || !Number.isInteger(v)) throw new TypeError(what + " must be a whole number or Infinity");
    return checked(OPTIONS.maxPixels, v, what);
  };
  const instanceMaxPixels = checkLimit(defaultMaxPixels, "maxPixels") ?? hostDefault;
  // The file's bytes and its name in the heap for one call.
  const withFile = (bytes, name, fn) => {
    const b = asBytes(bytes);
    if (typeof name !== "string") throw new TypeError("a file's name must be a string");
    const p = alloc(b.length), np = heapString(name);
    try {
      M.HEAPU8.set(b, p);
      return fn(p, b.length, np);
    } finally {
      M._free(p);
      M._free(np);
    }
  };
  const withHandler = (h, fn) => {
    const token = ++serial;
    handlers.set(token, h);
    try { return fn(token); } finally { handlers.delete(token); }
  };
  // One write of packed rows (stride bytes apart in bits) through the
  // module: call(name in the heap, token) runs it; returns the bytes it made,
  // copied out of the heap.
  // The rows of a checked image as its page is seen: the same rows, or
  // (rows shown bottom-up, by the host's rule) a copy last row first.
  const asShown = (checked, image) => {
    const { width, height, rowBytes, stride, bits } = checked;
    if (image.orientation === undefined || !M._velm_web_shown_bottom_up(image.orientation | 0))
      return { ...checked, xres: image.xres, yres: image.yres };
    const turned = new Uint8Array(rowBytes * height);
    for (let y = 0; y < height; ++y)
      turned.set(bits.subarray((height - 1 - y) * stride, (height - 1 - y) * stride + rowBytes), y * rowBytes);
    return { ...checked, width, height, stride: rowBytes, bits: turned, xres: image.xres, yres: image.yres };
  };

  const writeRows = ({ stride, bits }, name, call) => {
    const h = { failure: null, source: (y, row) => row.set(bits.subarray(y * stride, y * stride + row.length)) };
    const np = heapString(name);
    try {
      const r = withHandler(h, (token) => call(np, token));
      if (h.failure) throw h.failure;
      if (r === INVALID_ARGUMENT) throw refusal();
      if (r !== OK) throw failure(name);
      const p = M.HEAPU32[DATA >> 2], n = M.HEAPU32[SIZE >> 2];
      return M.HEAPU8.slice(p, p + n);
    } finally {
      M._velm_web_release();
      M._free(np);
    }
  };
  // decode(bytes, "name") as before, or decode(bytes, {name, maxPixels}).
  const callOptions = (o) => (typeof o === "string" ? { name: o } : o || {});

  // One decode, rows to `row`; `start` learns the info first.
  const decodeWith = (bytes, options, start, row, wholeImage) => {
    const name = options.name || "";
    const limit = checkLimit(options.maxPixels, "maxPixels") ?? instanceMaxPixels;
    const h = { row, info: null, failure: null };
    h.start = () => {
      h.info = readInfo();
      if (start) start(h.info);
    };
    const r = withFile(bytes, name, (p, n, np) =>
      withHandler(h, (token) => M._velm_web_decode(p, n, np, limit, wholeImage ? 1 : 0, token, WORDS, SIZES, ROWS)));
    const rows = M.HEAPU32[ROWS >> 2];
    if (h.failure) throw h.failure;
    return { r, rows, info: h.info, error: r === OK ? null : failure(name) };
  };

  const api = {
    // What `velm info` tells of a file: {width, height, header, bitsPerPixel,
    // xResolution/xres, yResolution/yres, orientation, orientationName,
    // colours, fileBytes, streamBytes, packedBytes, ratio}.
    info(bytes, name = "") {
      const r = withFile(bytes, name, (p, n, np) => M._velm_web_describe(p, n, np, WORDS, SIZES));
      if (r !== OK) throw failure(name);
      return readInfo();
    },

    // The whole image: {width, height, xres, yres, orientation, colours,
    // stride, bits} with bits as stored, packed, most significant bit first.
    // The image is held in JavaScript's memory; the module's heap keeps
    // nothing of it.
    decode(bytes, options = {}) {
      options = callOptions(options);
      let image = null;
      const { error, rows } = decodeWith(bytes, options, (d) => {
        image = {
          width: d.width, height: d.height, xres: d.xres, yres: d.yres, orientation: d.orientation,
          colours: d.colours, stride: (d.width + 7) >>> 3, bits: new Uint8Array(d.packedBytes),
        };
      }, (y, row) => image.bits.set(row, y * image.stride), true);
      if (error) {
        // Only the rows decoded before the failure.
        if (image) error.image = { ...image, height: rows, bits: image.bits.slice(0, rows * image.stride) };
        error.rowsDecoded = rows;
        throw error;
      }
      return image;
    },

    // Row by row, for pages too large to hold: onRow(y, row) gets each packed
    // row in turn, a view valid only during the call (copy what you keep);
    // options.onStart(info) comes before the first row. Returns the info.
    // A throw from onRow or onStart stops the decode and is thrown again.
    decodeRows(bytes, onRow, options = {}) {
      options = callOptions(options);
      const { error, rows, info } = decodeWith(bytes, options, options.onStart, onRow, false);
      if (error) {
        error.rowsDecoded = rows;
        throw error;
      }
      return info;
    },

    // A file of the format from packed rows: {width, height, bits, stride,
    // xres, yres, orientation, colours}; defaults as the host's writes have
    // them (`defaults`: 200 dpi, top-down, ["#ffffff", "#000000"]: bit 1
    // black ink). The host holds the resolutions to the page's header
    // (RangeError in its words).
    encode(image, name = "") {
      const { width, height, stride, bits } = checkedImage(image);
      const wide = OPTIONS.longHeaderResolution;
      const xres = field(wide, image.xres === undefined ? defaultXres : image.xres, "xres");
      const yres = field(wide, image.yres === undefined ? (image.xres === undefined ? defaultYres : xres) : image.yres,
                         "yres");
      const orientation = field(OPTIONS.orientation, image.orientation ?? defaultOrientation, "orientation");
      const c = coloursOf(image);
      return writeRows({ stride, bits }, name, (np, token) =>
        M._velm_web_encode(np, width >>> 0, height >>> 0, xres, yres, orientation, c[0], c[1], token, DATA, SIZE));
    },

    // Bilevel rows of RGBA pixels ({width, height, data}: an ImageData or
    // alike, width x height x 4 bytes) by the colour rules every reader of
    // the tool follows: with options.threshold (bounds.threshold: 0..255;
    // RangeError outside, in the host's words) a pixel darker than it is
    // ink; without one an image of at most two colours keeps them
    // exactly, the darker as ink (bit 1), and an image of more colours gives
    // null; one whose marks are only in its alpha (one colour on white) is
    // refused with a VelmError naming options.name. Returns {width, height,
    // stride, bits, colours}.
    toBilevel(pixels, options = {}) {
      const { width, height, bits: data } = checkedImage(pixels, { field: "data", pixelBytes: 4 });
      const rowBytes = (width + 7) >>> 3, bits = new Uint8Array(rowBytes * height);
      const threshold = options.threshold === undefined ? null : checked(OPTIONS.threshold, options.threshold, "threshold");
      if (!height) return { width, height, stride: rowBytes, bits, colours: ["#ffffff", "#000000"] };
      const rgba = alloc(width * 4);
      let packed = 0;
      try {
        packed = alloc(rowBytes);
        if (threshold === null) M._velm_web_two_colours_begin();
        for (let y = 0; y < height; ++y) {
          M.HEAPU8.set(data.subarray(y * width * 4, (y + 1) * width * 4), rgba);
          if (threshold !== null) M._velm_web_threshold_row(rgba, width, threshold, packed);
          else if (!M._velm_web_two_colours_row(rgba, width, packed)) return null;
          bits.set(M.HEAPU8.subarray(packed, packed + rowBytes), y * rowBytes);
        }
        let colours = ["#ffffff", "#000000"];
        if (threshold === null) {
          const name = options.name === undefined ? "" : options.name;
          if (typeof name !== "string") throw new TypeError("a file's name must be a string");
          const np = heapString(name);
          let invert;
          try { invert = M._velm_web_two_colours_finish(scratch, np); } finally { M._free(np); }
          if (invert < 0) throw failure(name);
          colours = [hex(M.HEAP32[scratch >> 2]), hex(M.HEAP32[(scratch >> 2) + 1])];
          if (invert) {
            const lastMask = width % 8 ? (0xff << (8 - (width % 8))) & 0xff : 0xff;
            for (let y = 0; y < height; ++y)
              for (let i = 0; i < rowBytes; ++i)
                bits[y * rowBytes + i] = ~bits[y * rowBytes + i] & (i === rowBytes - 1 ? lastMask : 0xff);
          }
        }
        return { width, height, stride: rowBytes, bits, colours };
      } finally {
        M._free(rgba);
        if (packed) M._free(packed);
      }
    },

    // A netpbm file through the tool's own reader: a PBM, raw (P4) or plain
    // (P1), as it stands (1 black), a PGM, PPM or PAM of two colours kept
    // exactly: {width, height, stride, bits, xres, yres, orientation,
    // colours}, the resolutions a write would store (netpbm has none).
    // Refused as the tool refuses it, with a VelmError; options as decode's.
    parsePBM(bytes, options = {}) {
      options = callOptions(options);
      const name = options.name || "";
      const limit = checkLimit(options.maxPixels, "maxPixels") ?? instanceMaxPixels;
      let image = null;
      const h = { failure: null };
      h.start = () => {
        const w = M.HEAP32.subarray(WORDS >> 2, (WORDS >> 2) + 9);
        const width = w[1] >>> 0, height = w[2] >>> 0, stride = (width + 7) >>> 3;
        if (stride * height > 0x7fffffff)
          throw new RangeError(name + ": a " + width + "x" + height + " image is larger than a typed array can be");
        image = {
          width, height, stride, bits: new Uint8Array(stride * height), xres: w[4] || defaultXres,
          yres: w[5] || defaultYres, orientation: w[6], colours: [hex(w[7]), hex(w[8])],
        };
      };
      h.row = (y, row) => image.bits.set(row, y * image.stride);
      const r = withFile(bytes, name, (p, n, np) =>
        withHandler(h, (token) => M._velm_web_read_pbm(p, n, np, limit, token, WORDS, ROWS)));
      if (h.failure) throw h.failure;
      if (r !== OK) throw failure(name);
      return image;
    },

    // The module's heap in bytes: it grows by a decode's coded file and rows,
    // never by the image.
    heapBytes: () => M.HEAPU8.length,
    // Every option's range as the host checks it, [lowest, highest]:
    // threshold, resolution (a page within 65535 pixels each way),
    // longHeaderResolution (a page beyond), orientation, page, maxPixels.
    bounds,
    // What an encode stores when told nothing: xres, yres, orientation, colours.
    defaults,
    // Colour text as the host reads it ("#rgb", "#rrggbb", "white",
    // "black"): "#rrggbb", or a TypeError.
    parseColour: (text) => hex(colourOf(typeof text === "string" ? text : null, "")),
    // What a write may store: resolutions and orientations, lowest and highest.
    resolutionRange: [minRes, maxRes],
    orientationRange: [minOrientation, maxOrientation],
    // The host's pixel limit, and this instance's.
    defaultMaxPixels: hostDefault,
    maxPixels: instanceMaxPixels,

    // Which bit value is the darker colour, ink on paper (bit 1 when they
    // are equally light): the host's rule, as the tool's outputs follow it.
    inkBit(image) {
      const c = coloursOf(image);
      return M._velm_web_ink_bit(c[0], c[1]);
    },
    // A raw PBM (P4) of a decoded image through the tool's own writer, the
    // darker colour as PBM's 1 (black), as `velm decode x.pbm` writes it.
    // A page whose orientation shows its rows bottom-up is written as it is
    // seen, turned upright, as the tool writes PBM and PNG; an image of
    // orientation 1 (or none) keeps its rows as they are.
    toPBM(image, name = "") {
      const { width, height, stride, bits } = asShown(checkedImage(image), image);
      const c = coloursOf(image);
      return writeRows({ stride, bits }, name, (np, token) =>
        M._velm_web_write_pbm(np, width, height, c[0], c[1], token, DATA, SIZE));
    },

    // As the functions of the same names, taking every colour the tool
    // takes, and turning a bottom-up page upright as toPBM does.
    toImageData: (image) => paint(asShown(checkedImage(image), image), coloursOf(image)),
    toPNG: async (image) => pngOf(asShown(checkedImage(image), image), coloursOf(image)),
  };
  return api;
}

// The API over a module made by `factory` (Emscripten's createVelmModule).
// options.maxPixels: the instance's default pixel limit (the host's,
// 2^30, unless given; 0 or Infinity for none); the rest goes to the factory.
export async function createVelmFrom(factory, options = {}) {
  const { maxPixels, ...moduleOptions } = options;
  return makeApi(await factory(moduleOptions), maxPixels);
}
