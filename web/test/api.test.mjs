// The JavaScript API against the native tool: every sample page and a set of
// generated ones decode to the tool's PBM, describe as `velm info --json`
// does, and encode to the tool's very bytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";
import { createVelm, VelmError, toImageData, toPNG } from "../velm-node.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "../..");
const tool = process.env.VELM_TOOL || path.join(source, "build/bin/velm");
// What a caller of the host's C interface sees of a file: the answer every
// front end gives (tests/host/c_read.c).
const cRead = process.env.VELM_C_READ || path.join(source, "build/bin/velm_c_read");
// The scanned sample pages, when VELM_CORPUS_DIR names their folder (as for
// every other suite); the tool's own sample pages otherwise.
const corpus = process.env.VELM_CORPUS_DIR || "";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "velm-web-test-"));
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));

const velm = await createVelm();
const run = (...args) => execFileSync(tool, args, { stdio: ["ignore", "pipe", "pipe"] });
const tmp = (name) => path.join(work, name);

// The native tool's file, info and PBM for a PBM page and encode options.
function native(pbmPath, options = []) {
  const name = path.basename(pbmPath, ".pbm");
  const file = tmp(name + ".velm"), back = tmp(name + ".back.pbm");
  run("encode", ...options, pbmPath, file).toString();
  run("decode", file, back);
  const info = JSON.parse(run("info", "--json", file).toString())[0];
  delete info.file;
  return { bytes: fs.readFileSync(file), info, pbm: fs.readFileSync(back) };
}

function sameBytes(actual, expected, what) {
  assert.equal(actual.length, expected.length, what + ": length");
  const at = Buffer.compare(Buffer.from(actual), Buffer.from(expected)) === 0 ? -1 :
    actual.findIndex((v, i) => v !== expected[i]);
  assert.equal(at, -1, what + ": first differing byte");
}

function checkPage(pbmPath, options = [], jsOptions = {}) {
  const n = native(pbmPath, options);
  const page = velm.parsePBM(fs.readFileSync(pbmPath));
  sameBytes(velm.encode({ ...page, ...jsOptions }), n.bytes, path.basename(pbmPath) + " encode");
  const info = velm.info(n.bytes);
  for (const [k, v] of Object.entries(n.info)) assert.deepEqual(info[k], v, path.basename(pbmPath) + " info " + k);
  const image = velm.decode(n.bytes);
  assert.deepEqual([image.width, image.height, image.xres, image.yres, image.orientation, image.colours],
    [n.info.width, n.info.height, n.info.xResolution, n.info.yResolution, n.info.orientation, n.info.colours]);
  assert.equal(image.stride, (image.width + 7) >> 3);
  sameBytes(velm.toPBM(image), n.pbm, path.basename(pbmPath) + " decode");
  return { image, bytes: n.bytes };
}

const corpusPages = corpus && fs.existsSync(corpus) ? fs.readdirSync(corpus).filter((f) => f.endsWith(".pbm")).sort() : [];
const generatedPages = [["text", 1728, 2200], ["dither", 800, 600], ["text", 1729, 300]].map(([kind, w, h]) => {
  const page = tmp(`sample-${kind}-${w}x${h}.pbm`);
  run("sample", "--kind", kind, "--width", String(w), "--height", String(h), page);
  return page;
});

test("every sample page decodes, describes and encodes as the native tool does", () => {
  assert.ok(!corpus || corpusPages.length, `VELM_CORPUS_DIR names ${corpus}, which holds no PBM pages`);
  for (const page of [...generatedPages, ...corpusPages.map((f) => path.join(corpus, f))]) checkPage(page);
  console.log(corpus ? `sample pages: generated, and the scanned pages of ${corpus}`
    : "sample pages: generated only (set VELM_CORPUS_DIR to a folder of scanned PBM pages to run on them as well)");
});

// Widths around the byte and word edges, one past the short header's reach,
// one-row and one-column pages, text and dither.
const generated = [
  ["text", 1728, 400, 1], ["dither", 333, 61, 2], ["text", 1, 9, 3], ["dither", 7, 1, 4], ["dither", 9, 3, 5],
  ["text", 64, 64, 6], ["dither", 65, 2, 7], ["text", 70000, 3, 8], ["dither", 5, 70000, 9], ["text", 2550, 120, 10],
];

test("generated pages decode, describe and encode as the native tool does", () => {
  for (const [kind, w, h, seed] of generated) {
    const p = tmp(`${kind}-${w}x${h}.pbm`);
    run("sample", "--kind", kind, "--width", String(w), "--height", String(h), "--seed", String(seed), p);
    checkPage(p);
  }
});

test("resolutions, orientation and colours reach the file as the tool writes them", () => {
  const p = tmp("colours.pbm");
  run("sample", "--kind", "dither", "--width", "300", "--height", "40", p);
  const cases = [
    [["--xres", "300", "--yres", "600"], { xres: 300, yres: 600 }],
    [["--resolution", "72", "--orientation", "4"], { xres: 72, yres: 72, orientation: 4 }],
    [["--colour0", "#102030", "--colour1", "#fedcba"], { colours: ["#102030", "#fedcba"] }],
    [["--colour0", "black", "--colour1", "white"], { colours: ["black", [255, 255, 255]] }],
  ];
  for (const [opts, js] of cases) {
    const { image } = checkPage(p, opts, js);
    // Colours come back as the file holds them, in #rrggbb.
    if (js.colours) assert.match(image.colours.join(), /^#[0-9a-f]{6},#[0-9a-f]{6}$/);
  }
});

test("which colour is ink is the host's answer, as the tool's PBM shows it", () => {
  const p = tmp("ink.pbm");
  run("sample", "--kind", "text", "--width", "64", "--height", "9", p);
  // The last pair is equally light (299 R + 587 G + 114 B both 17641): bit 1 is ink.
  const cases = [
    ["#ffffff", "#000000", 1], ["#000000", "#ffffff", 0], ["#fedcba", "#102030", 1], ["#102030", "#fedcba", 0],
    ["#ff0000", "#00ff00", 0], ["#000581", "#3b0000", 1], ["#3b0000", "#000581", 1], ["#808080", "#808080", 1],
  ];
  for (const [c0, c1, ink] of cases) {
    assert.equal(velm.inkBit({ colours: [c0, c1] }), ink, c0 + " " + c1);
    // checkPage compares toPBM with the tool's decode of the same file.
    checkPage(p, ["--colour0", c0, "--colour1", c1], { colours: [c0, c1] });
  }
});

// The host's answer for the file `name` in the work folder: {codeName, row,
// message}, or null when it reads.
function hostSays(name, bytes, maxPixels) {
  fs.writeFileSync(tmp(name), bytes);
  const r = spawnSync(cRead, [name, ...(maxPixels === undefined ? [] : [String(maxPixels)])], { cwd: work });
  if (r.status === 0) return null;
  assert.equal(r.status, 1, "velm_c_read " + name + ": " + r.stderr);
  const [codeName, row, message] = r.stdout.toString().trim().split("\t");
  // The host's words, and this API's own way out of the pixel limit.
  const hint = codeName === "VELM_ERR_PIXEL_LIMIT" ? " (maxPixels: Infinity lifts it)" : "";
  return { codeName, row: Number(row) < 0 ? null : Number(row), message: message + hint };
}

// A thrown VelmError against the host's answer, through both decoders.
function failsAsTheHost(bytes, name, options = {}, what = name) {
  const said = hostSays(name, bytes, options.maxPixels);
  assert.ok(said, what + ": the host reads it");
  let thrown;
  try { velm.decode(bytes, { name, ...options }); } catch (e) { thrown = e; }
  assert.ok(thrown instanceof VelmError && thrown instanceof Error, what + " throws a VelmError");
  assert.deepEqual([thrown.message, thrown.codeName, thrown.row], [said.message, said.codeName, said.row], what);
  let seen = 0;
  assert.throws(() => velm.decodeRows(bytes, (y) => { assert.equal(y, seen); ++seen; }, { name, ...options }),
    (e) => e.message === said.message && e.row === said.row && e.rowsDecoded === seen, what + " row by row");
  return thrown;
}

test("damaged files fail with the host's code, name, cause and row", () => {
  const page = corpusPages.length ? path.join(corpus, corpusPages[0]) : generatedPages[0];
  const whole = new Uint8Array(native(page).bytes);  // slice() copies, as a Buffer's does not
  const good = velm.decode(whole);
  const damaged = [];
  for (const cut of [whole.length - 1, Math.floor(whole.length / 3), 40, 29]) damaged.push(["cut at " + cut, whole.subarray(0, cut)]);
  for (const at of [Math.floor(whole.length / 2), Math.floor(whole.length / 5), whole.length - 3]) {
    const b = whole.slice();
    b[at] ^= 0x5a;
    damaged.push(["byte " + at + " flipped", b]);
  }
  for (const [what, bytes] of damaged) {
    const thrown = failsAsTheHost(bytes, "damaged.velm", {}, what);
    assert.equal(thrown.code, -7, what);
    if (thrown.row !== null) {
      // Only the rows before the damage showed, as the row-by-row decoder
      // gave them; for a file cut short they are the whole page's (a flipped
      // byte can decode to other rows before the damage shows).
      assert.equal(thrown.image.height, thrown.row, what);
      const rows = new Uint8Array(thrown.row * good.stride);
      try { velm.decodeRows(bytes, (y, row) => rows.set(row, y * good.stride)); } catch (e) { /* as above */ }
      sameBytes(thrown.image.bits, rows, what + ": rows before the damage");
      if (what.startsWith("cut"))
        sameBytes(thrown.image.bits, good.bits.subarray(0, thrown.row * good.stride), what + ": the whole page's rows");
    }
  }
  for (const bytes of [new Uint8Array(0), new TextEncoder().encode("P4\n1 1\n\0")]) {
    const said = hostSays("x", bytes);
    assert.throws(() => velm.info(bytes, "x"), (e) => e.code === 0 && e.codeName === said.codeName &&
      e.message === said.message && e.row === null);
  }
  // A header cut short is damage, in the host's words.
  for (const cut of [4, 10, 27]) {
    const said = hostSays("head.velm", whole.subarray(0, cut));
    assert.equal(said.codeName, "VELM_ERR_BAD_HEADER");
    assert.throws(() => velm.info(whole.subarray(0, cut), "head.velm"), (e) => e.codeName === said.codeName &&
      e.message === said.message && e.row === null);
  }
});

test("the pixel limit is the host's, per call and per instance, checked before any pixel memory", async () => {
  const p = tmp("limit.pbm");
  run("sample", "--kind", "text", "--width", "1728", "--height", "800", p);
  const bytes = native(p).bytes, pixels = 1728 * 800;
  assert.equal(velm.defaultMaxPixels, 2 ** 30);
  assert.equal(velm.maxPixels, 2 ** 30);
  assert.equal(velm.decode(bytes, { maxPixels: pixels }).height, 800);
  const over = failsAsTheHost(bytes, "limit.velm", { maxPixels: pixels - 1 });
  assert.equal(over.codeName, "VELM_ERR_PIXEL_LIMIT");
  assert.equal(over.image, undefined, "nothing decoded");
  const strict = await createVelm({ maxPixels: pixels - 1 });
  assert.throws(() => strict.decode(bytes), (e) => e.codeName === "VELM_ERR_PIXEL_LIMIT");
  assert.equal(strict.decode(bytes, { maxPixels: 0 }).height, 800, "0: no limit");
  assert.equal(strict.decode(bytes, { maxPixels: Infinity }).height, 800);
  for (const bad of [-1, 1.5, "9", null]) assert.throws(() => velm.decode(bytes, { maxPixels: bad }), bad === -1 ? RangeError : TypeError);
});

test("sizes are reckoned in 64 bits: a valid header whose packed size wraps 32 bits is refused before allocating", () => {
  // 524288 pixels a row is 65536 bytes; 65537 rows of them are 2^32 + 65536
  // bytes, which wrap to 65536 in 32 bits.
  const p = tmp("wide.pbm");
  run("sample", "--width", "524288", "--height", "3", p);
  const bytes = new Uint8Array(native(p).bytes);
  const at = bytes.findIndex((_, i) => i >= 8 && [0, 0, 8, 0, 3, 0, 0, 0].every((v, k) => bytes[i + k] === v));
  assert.ok(at > 0, "the long header's width and height");
  bytes.set([1, 0, 1, 0], at + 4);
  const d = velm.info(bytes);
  assert.deepEqual([d.width, d.height, d.packedBytes], [524288, 65537, 2 ** 32 + 65536]);
  // By default the host's pixel limit refuses it.
  assert.equal(failsAsTheHost(bytes, "wrap.velm").codeName, "VELM_ERR_PIXEL_LIMIT");
  // Without a limit the whole image cannot be held, and nothing is taken.
  const heap = velm.heapBytes();
  assert.throws(() => velm.decode(bytes, { name: "wrap.velm", maxPixels: 0 }), (e) =>
    e.codeName === "VELM_ERR_OUT_OF_MEMORY" && /4295032832 bytes/.test(e.message) && e.image === undefined);
  assert.equal(velm.heapBytes(), heap, "the heap did not grow");
  // Row by row it decodes until the data ends, as the host does.
  const said = hostSays("wrap.velm", bytes, 0);
  let rows = 0;
  assert.throws(() => velm.decodeRows(bytes, (y, row) => { assert.equal(row.length, 65536); ++rows; },
    { name: "wrap.velm", maxPixels: 0 }), (e) => e.message === said.message && e.row === said.row);
  assert.equal(rows, said.row);
});

test("a long header longer than its fields reads as the host reads it", () => {
  const p = tmp("longer.pbm");
  run("sample", "--kind", "text", "--width", "70000", "--height", "5", p);
  const plain = new Uint8Array(native(p).bytes);
  assert.equal(new DataView(plain.buffer).getUint32(4, true), 40, "the size field of a 44-byte long header");
  // Eight more bytes in the header, and its size field saying so.
  const longer = new Uint8Array(plain.length + 8);
  longer.set(plain.subarray(0, 44));
  longer.set(plain.subarray(44), 52);
  new DataView(longer.buffer).setUint32(4, 48, true);
  assert.equal(hostSays("longer.velm", longer), null, "the host reads it");
  const d = velm.info(longer);
  assert.deepEqual([d.header, d.width, d.height, d.fileBytes, d.streamBytes], ["long", 70000, 5, plain.length + 8,
    plain.length - 44]);
  sameBytes(velm.decode(longer).bits, velm.decode(plain).bits, "the longer header's page");
});

test("a large decode leaves the module's heap as it was", () => {
  const p = tmp("large.pbm");
  run("sample", "--kind", "text", "--width", "7000", "--height", "10000", p);
  const bytes = native(p).bytes;
  velm.decode(bytes);
  const before = velm.heapBytes();
  const image = velm.decode(bytes);
  assert.equal(image.bits.length, 875 * 10000);
  assert.equal(velm.heapBytes(), before, "the image is held outside the heap");
  assert.ok(before < image.bits.length, "heap " + before + " below the image's " + image.bits.length + " bytes");
});

test("encode checks resolutions and orientation as the tool does, and does not wrap them", () => {
  const page = { width: 9, height: 1, bits: new Uint8Array(2) };
  const cases = [
    [{ xres: 0 }, RangeError], [{ xres: 65536 }, RangeError], [{ xres: 70000 }, RangeError], [{ xres: -1 }, RangeError],
    [{ yres: 0 }, RangeError], [{ yres: 65536 }, RangeError], [{ xres: 300.7 }, TypeError], [{ xres: "300" }, TypeError],
    [{ orientation: 0 }, RangeError], [{ orientation: 9 }, RangeError], [{ orientation: 1.5 }, TypeError],
  ];
  for (const [options, kind] of cases)
    assert.throws(() => velm.encode({ ...page, ...options }), kind, JSON.stringify(options));
  // The bounds are the host's own, as its header states them.
  const header = fs.readFileSync(path.join(source, "include/velm/options.h"), "latin1");
  const bound = (name) => Number(new RegExp("#define VELM_" + name + " (\\d+)").exec(header)[1]);
  assert.deepEqual(velm.resolutionRange, [bound("MIN_RESOLUTION"), bound("MAX_RESOLUTION")]);
  assert.deepEqual(velm.orientationRange, [bound("MIN_ORIENTATION"), bound("MAX_ORIENTATION")]);
  assert.deepEqual(velm.bounds.threshold, [bound("MIN_THRESHOLD"), bound("MAX_THRESHOLD")]);
  assert.deepEqual(velm.bounds.longHeaderResolution, [bound("MIN_RESOLUTION"), bound("MAX_LONG_HEADER_RESOLUTION")]);
  assert.deepEqual(velm.defaults, { xres: bound("DEFAULT_RESOLUTION"), yres: bound("DEFAULT_RESOLUTION"),
                                    orientation: bound("DEFAULT_ORIENTATION"), colours: ["#ffffff", "#000000"] });
  // In the host's words, as the C interface and Python give them.
  assert.throws(() => velm.encode({ ...page, xres: velm.resolutionRange[1] + 1 }),
    { name: "RangeError", message: "<memory>: x resolution must be 1 to 65535, not 65536" });
  assert.throws(() => velm.encode({ ...page, xres: 2 ** 40 }),
    { name: "RangeError", message: "xres must be 1 to 2147483647, not 1099511627776" });
  // Past 64 bits, named as given, not as the 64-bit number nearest it.
  assert.throws(() => velm.encode({ ...page, xres: 1e300 }),
    { name: "RangeError", message: "xres must be 1 to 2147483647, not 1e+300" });
  assert.throws(() => velm.decode(velm.encode(page), { maxPixels: 2 ** 64 }),
    { name: "RangeError", message: "maxPixels must be 0 to 9223372036854775807, not 18446744073709552000" });
  // A page beyond 65535 pixels has the long header's room for them.
  const wide = { width: 70000, height: 1, bits: new Uint8Array(8750), xres: 100000, yres: 70000 };
  const w = velm.info(velm.encode(wide));
  assert.deepEqual([w.header, w.xres, w.yres], ["long", 100000, 70000]);
  // The edges of the ranges, as the tool writes them.
  const p = tmp("ranges.pbm");
  fs.writeFileSync(p, velm.toPBM({ ...page, stride: 2, colours: ["#ffffff", "#000000"] }));
  for (const [options, args] of [[{ xres: 1, yres: 65535 }, ["--xres", "1", "--yres", "65535"]],
    [{ xres: 65535, orientation: 8 }, ["--resolution", "65535", "--orientation", "8"]],
    [{ xres: 300, orientation: 2 }, ["--resolution", "300", "--orientation", "2"]]])
    sameBytes(velm.encode({ ...page, ...options }), native(p, args).bytes, args.join(" "));
});

// The chunks of a PNG, IDAT joined and inflated.
function pngParts(bytes) {
  const b = Buffer.from(bytes), parts = {}, idat = [];
  assert.equal(b.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
  for (let p = 8; p < b.length;) {
    const len = b.readUInt32BE(p), type = b.toString("latin1", p + 4, p + 8), body = b.subarray(p + 8, p + 8 + len);
    assert.equal(b.readUInt32BE(p + 8 + len), zlib.crc32 ? zlib.crc32(b.subarray(p + 4, p + 8 + len)) : b.readUInt32BE(p + 8 + len));
    if (type === "IDAT") idat.push(body); else parts[type] = body.toString("hex");
    p += len + 12;
  }
  parts.pixels = zlib.inflateSync(Buffer.concat(idat)).toString("hex");
  return parts;
}

test("toPNG writes the tool's 1-bit PNG: palette, resolution and pixels", async () => {
  const p = tmp("png.pbm");
  run("sample", "--kind", "dither", "--width", "203", "--height", "37", p);
  for (const options of [[], ["--xres", "300", "--yres", "600", "--colour0", "#f0e0d0", "--colour1", "#102030"]]) {
    const file = tmp("png.velm"), png = tmp("png.png");
    run("encode", ...options, p, file);
    run("decode", file, png);
    const mine = pngParts(await toPNG(velm.decode(fs.readFileSync(file))));
    assert.deepEqual(mine, pngParts(fs.readFileSync(png)), options.join(" "));
  }
});

test("the row-by-row decoder gives the rows of decode, one at a time", () => {
  const p = tmp("rows.pbm");
  run("sample", "--kind", "text", "--width", "7000", "--height", "1500", p);
  const bytes = native(p).bytes;
  const whole = velm.decode(bytes);
  let started = null, rows = 0;
  const d = velm.decodeRows(bytes, (y, row) => {
    assert.equal(y, rows++);
    assert.equal(row.length, whole.stride);
    sameBytes(row, whole.bits.subarray(y * whole.stride, (y + 1) * whole.stride), "row " + y);
  }, { onStart: (info) => { started = info; } });
  assert.equal(rows, 1500);
  assert.equal(started.width, 7000);
  assert.deepEqual(d.colours, whole.colours);
  // A throw in the caller's row handler stops the decode and comes back out.
  const stop = new Error("enough");
  let count = 0;
  assert.throws(() => velm.decodeRows(bytes, () => { if (++count === 10) throw stop; }), (e) => e === stop);
  assert.equal(count, 10);
  // The module is still sound afterwards.
  sameBytes(velm.decode(bytes).bits, whole.bits, "decode after a stopped one");
});

test("encode takes a stride, defaults and ignores bits past the width; refuses what it cannot code", () => {
  const width = 13, height = 4, stride = 5;
  const bits = new Uint8Array(stride * height).map((_, i) => (i * 37 + 11) & 255);
  const packed = new Uint8Array(2 * height);
  for (let y = 0; y < height; ++y) packed.set(bits.subarray(y * stride, y * stride + 2), y * 2);
  const a = velm.encode({ width, height, bits, stride });
  const b = velm.encode({ width, height, bits: packed, xres: 200, yres: 200, colours: ["#ffffff", "#000000"] });
  sameBytes(a, b, "stride and defaults");
  const image = velm.decode(a);
  for (let y = 0; y < height; ++y) {
    assert.equal(image.bits[y * 2], packed[y * 2]);
    assert.equal(image.bits[y * 2 + 1], packed[y * 2 + 1] & 0xf8);
  }
  assert.throws(() => velm.encode({ width: 8, height: 2, bits: new Uint8Array(1) }), TypeError);
  assert.throws(() => velm.encode({ width: 8, height: 1, bits: new Uint8Array(1), colours: ["red", "black"] }), TypeError);
  assert.throws(() => velm.encode({ width: -1, height: 1, bits: new Uint8Array(1) }), TypeError);
  assert.throws(() => velm.encode({ width: 0x10000000, height: 1, bits: new Uint8Array(0x2000000) }),
    (e) => e instanceof VelmError && e.code === -1 && e.codeName === "VELM_ERR_OUT_OF_MEMORY");
  // An empty page is a valid file.
  const empty = velm.decode(velm.encode({ width: 0, height: 0, bits: new Uint8Array(0) }));
  assert.deepEqual([empty.width, empty.height, empty.bits.length], [0, 0, 0]);
});

test("toImageData paints bit values in the file's colours", () => {
  const bits = new Uint8Array([0b10100000, 0b01000000]);
  const img = toImageData({ width: 3, height: 2, stride: 1, bits, colours: ["#102030", "#a0b0c0"] });
  const px = (i) => Array.from(img.data.subarray(i * 4, i * 4 + 4));
  assert.deepEqual([px(0), px(1), px(2), px(3), px(4), px(5)], [
    [0xa0, 0xb0, 0xc0, 255], [0x10, 0x20, 0x30, 255], [0xa0, 0xb0, 0xc0, 255],
    [0x10, 0x20, 0x30, 255], [0xa0, 0xb0, 0xc0, 255], [0x10, 0x20, 0x30, 255]]);
});

// The shared option cases (tests/cases/options.tsv): every option the API
// takes gives the table's answer, as the tool, C and Python do. A range
// refusal is a RangeError (a TypeError for colour text), a refusal of the
// file a VelmError with the code; an image of more than two colours and no
// threshold is toBilevel's null.
test("options give the shared table's answers", () => {
  const table = fs.readFileSync(path.join(source, "tests/cases/options.tsv"), "utf8");
  const page = { width: 8, height: 8, bits: new Uint8Array([0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81]) };
  const wide = { width: 70000, height: 1, bits: new Uint8Array(8750).fill(0xf0) };
  const grey = { width: 4, height: 1, data: new Uint8Array([0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255]) };
  const file = velm.encode(page);
  let cases = 0;
  for (const line of table.split("\n")) {
    if (!line || line.startsWith("#")) continue;
    const [option, input, text, code] = line.split("\t");
    const given = text !== "-";
    const value = option === "colour0" ? text : Number(text);
    const image = input === "wide.pbm" ? wide : page;
    let call;
    if (option === "threshold") call = () => velm.toBilevel(grey, given ? { threshold: value } : {});
    else if (option === "xres" || option === "orientation") call = () => velm.encode(given ? { ...image, [option]: value } : image);
    else if (option === "max_pixels") call = () => velm.decode(file, given ? { maxPixels: value } : {});
    else if (option === "colour0") call = () => velm.encode({ ...image, colours: [value, "#000000"] });
    else continue;  // no pages in the API
    const what = `${option} ${input} ${JSON.stringify(text)}`;
    if (code === "VELM_OK") assert.ok(call(), what);
    else if (code === "VELM_ERR_NOT_BILEVEL") assert.equal(call(), null, what);
    else if (code === "VELM_ERR_INVALID_ARGUMENT") assert.throws(call, option === "colour0" ? TypeError : RangeError, what);
    else assert.throws(call, (e) => e instanceof VelmError && e.codeName === code, what);
    ++cases;
  }
  assert.ok(cases >= 30, "cases run: " + cases);
  assert.equal(velm.parseColour("ff0000"), "#ff0000");
  assert.throws(() => velm.parseColour(" #ff0000"), TypeError);
});

// What the tool makes of a netpbm file: the file it encodes, or its one
// line of refusal without "velm: ".
function toolReads(name, bytes) {
  fs.writeFileSync(tmp(name), bytes);
  const r = spawnSync(tool, ["encode", name, name + ".velm"], { cwd: work });
  if (r.status === 0) return { bytes: fs.readFileSync(tmp(name + ".velm")) };
  // The library's words, without the hint the tool adds of its own option.
  return { refused: r.stderr.toString().trim().replace(/^velm: /, "").replace(/; convert it with --threshold$/, "") };
}

// White marks on a clear ground show one colour on white paper: toBilevel
// refuses them in the tool's words for the same pixels as a PAM, and keeps
// pages of one colour and one alpha (opaque white, clear everywhere).
test("marks only in the alpha are refused as the tool refuses them", () => {
  const pam = (w, h, data) => Buffer.concat([
    Buffer.from(`P7\nWIDTH ${w}\nHEIGHT ${h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`), Buffer.from(data)]);
  const pixels = (alphaAt) => {
    const data = new Uint8Array(16 * 3 * 4);
    for (let i = 0; i < 16 * 3; ++i) data.set([255, 255, 255, alphaAt(i)], i * 4);
    return { width: 16, height: 3, data };
  };
  const text = pixels((i) => (i % 16 > 3 && i % 16 < 12 && i >= 16 ? 255 : i % 5 === 0 ? 40 : 0));
  const refused = toolReads("clear-text.pam", pam(16, 3, text.data)).refused;
  assert.equal(refused, "clear-text.pam: its marks are only in its transparency; on white paper it shows one colour");
  assert.throws(() => velm.toBilevel(text, { name: "clear-text.pam" }),
                (e) => e instanceof VelmError && e.message === refused && e.codeName === "VELM_ERR_READ_FAILED");
  for (const [name, alpha] of [["white.pam", 255], ["clear.pam", 0]]) {
    const page = pixels(() => alpha);
    assert.ok(toolReads(name, pam(16, 3, page.data)).bytes, name);
    const image = velm.toBilevel(page, { name });
    assert.deepEqual(image.colours, ["#ffffff", "#000000"], name);
    assert.ok(image.bits.every((v) => v === 0), name);
  }
});

test("netpbm files read as the tool reads them: the same pixels, the same refusals", () => {
  const b = (s) => Buffer.from(s, "latin1");
  const cases = [
    // A comment's digits are no pixels; a comment runs to its line's end.
    ["comment.pbm", b("P1\n8 2\n11110000\n# 1001\n00000000\n")],
    ["header-comment.pbm", b("P4\n# made by hand 12\n8 1\n\xaa")],
    ["plain-packed.pbm", b("P1\n3 2\n101010\n")],
    ["raw.pbm", b("P4\n13 2\n\xff\xff\x0f\x0f")],
    ["two-grey.pgm", b("P5\n3 1\n255\n\x00\xff\x00")],
    // Refused: data that is not pixels, too little data, other magic, a
    // width past 32 bits, a third grey, a size the data cannot hold, nothing.
    ["junk.pbm", b("P1\n4 1\n1a0b1c1\n")],
    ["short.pbm", b("P4\n16 2\n\xff")],
    ["magic.pbm", b("P9\n1 1\n")],
    ["wide.pbm", b("P4\n99999999999 1\n")],
    ["wide.pam", b("P7\nWIDTH 99999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n")],
    ["three-grey.pgm", b("P5\n3 1\n255\n\x00\x80\xff")],
    // A page held whole for its two colours, declared larger than its data.
    ["big.pgm", b("P5\n30000 30000\n255\n\x00\xff")],
    ["empty.pbm", b("")],
  ];
  for (const [name, bytes] of cases) {
    const said = toolReads(name, bytes);
    let mine;
    try {
      mine = { bytes: velm.encode(velm.parsePBM(bytes, name)) };
    } catch (e) {
      assert.ok(e instanceof VelmError, name + ": " + e);
      mine = { refused: e.message };
    }
    if (said.bytes) sameBytes(mine.bytes || [], said.bytes, name);
    else assert.deepEqual(mine, said, name);
  }
  // The reader's pixel limit is the instance's, or the call's.
  assert.throws(() => velm.parsePBM(b("P4\n8 2\n\xff\xff"), { name: "p.pbm", maxPixels: 15 }),
    (e) => e instanceof VelmError && e.codeName === "VELM_ERR_PIXEL_LIMIT");
  assert.equal(velm.parsePBM(b("P4\n8 2\n\xff\xff"), { maxPixels: 16 }).height, 2);
});

test("colour text is the tool's: the same forms taken, the same refused", () => {
  const p = tmp("colour-text.pbm");
  run("sample", "--kind", "text", "--width", "40", "--height", "3", p);
  const page = velm.parsePBM(fs.readFileSync(p));
  for (const text of ["ff0000", "#F00", "0a0B0c", "WHITE", "Black", " #ff0000", "#ff0000 ", "#ff00", "red", "#gg0000"]) {
    const file = tmp("colour-text.velm");
    const r = spawnSync(tool, ["encode", "--colour0", text, p, file]);
    let mine = null;
    try { mine = velm.encode({ ...page, colours: [text, "#000000"] }); } catch (e) { assert.ok(e instanceof TypeError, text); }
    assert.equal(mine !== null, r.status === 0, JSON.stringify(text) + ": the tool " + (r.status ? "refuses" : "takes") + " it");
    if (mine) sameBytes(mine, fs.readFileSync(file), JSON.stringify(text));
    fs.rmSync(file, { force: true });
  }
  // Outside an instance, colours are as the API gives them out.
  assert.throws(() => toImageData({ width: 1, height: 1, bits: new Uint8Array(1), colours: ["white", "#000000"] }), TypeError);
  assert.equal(velm.toImageData({ width: 1, height: 1, bits: new Uint8Array(1), colours: ["white", "000"] }).data[0], 255);
});

test("every buffer is checked against its dimensions before the module sees it", async () => {
  // A call that reads past what it was given would show the previous one's
  // pixels: ink everywhere.
  const ink = { width: 64, height: 4, data: new Uint8Array(64 * 4 * 4).map((_, i) => (i % 4 === 3 ? 255 : 0)) };
  assert.ok(velm.toBilevel(ink, { threshold: 128 }).bits.every((v) => v === 255));
  const rgba = (width, height, data) => ({ width, height, data });
  const image = (width, height, bits, more = {}) => ({ width, height, bits, colours: ["#ffffff", "#000000"], ...more });
  const calls = [
    ["toBilevel, 4 bytes for 64 x 4", () => velm.toBilevel(rgba(64, 4, new Uint8Array(4)), { threshold: 128 })],
    ["toBilevel, two colours, short", () => velm.toBilevel(rgba(64, 4, new Uint8Array(1020)))],
    ["toBilevel, width -1", () => velm.toBilevel(rgba(-1, 1, new Uint8Array(4)), { threshold: 128 })],
    ["toBilevel, width 1.5", () => velm.toBilevel(rgba(1.5, 1, new Uint8Array(8)))],
    ["toBilevel, height 2^32", () => velm.toBilevel(rgba(1, 2 ** 32, new Uint8Array(4)))],
    ["toBilevel, no data", () => velm.toBilevel({ width: 1, height: 1 })],
    ["toBilevel, data a string", () => velm.toBilevel(rgba(1, 1, "abcd"))],
    ["encode, short bits", () => velm.encode(image(16, 2, new Uint8Array(3)))],
    ["encode, short stride", () => velm.encode(image(16, 2, new Uint8Array(4), { stride: 1 }))],
    ["toPBM, short bits", () => velm.toPBM(image(16, 2, new Uint8Array(3)))],
    ["toPBM, width -1", () => velm.toPBM(image(-1, 2, new Uint8Array(3)))],
    ["toImageData, short bits", () => toImageData(image(9, 3, new Uint8Array(5)))],
    ["instance toImageData, short bits", () => velm.toImageData(image(9, 3, new Uint8Array(5)))],
    ["decode of a number", () => velm.decode(42)],
    ["parsePBM of a string", () => velm.parsePBM("P4\n1 1\n\x80")],
  ];
  for (const [what, call] of calls) assert.throws(call, TypeError, what);
  await assert.rejects(toPNG(image(9, 3, new Uint8Array(5))), TypeError, "toPNG, short bits");
  await assert.rejects(velm.toPNG(image(0, 3, new Uint8Array(0))), RangeError, "toPNG, no columns");
  // A stride's padding may be left out of the last row.
  assert.equal(velm.toPBM(image(8, 2, new Uint8Array(3), { stride: 2 })).length, "P4\n8 2\n".length + 2);
  // And the module is whole afterwards.
  assert.ok(velm.toBilevel(ink, { threshold: 128 }).bits.every((v) => v === 255));
});

test("toPNG's image is the tool's by Pillow: mode, palette, resolution and pixels", async () => {
  const p = tmp("pillow.pbm");
  run("sample", "--kind", "dither", "--width", "77", "--height", "19", p);
  const pairs = [];
  for (const [i, options] of [[], ["--xres", "300", "--yres", "75", "--colour0", "#f0e0d0", "--colour1", "#102030"],
                              ["--colour0", "#000000", "--colour1", "#ffffff", "--resolution", "1"]].entries()) {
    const file = tmp(`pillow${i}.velm`), tools = tmp(`pillow${i}.tool.png`), mine = tmp(`pillow${i}.mine.png`);
    run("encode", ...options, p, file);
    run("decode", file, tools);
    fs.writeFileSync(mine, await velm.toPNG(velm.decode(fs.readFileSync(file))));
    pairs.push([tools, mine]);
  }
  const script = `
import sys
from PIL import Image
def facts(path):
    with Image.open(path) as im:
        im.load()
        return (im.format, im.mode, im.size, im.getpalette()[:6], tuple(round(d, 2) for d in im.info.get("dpi", ())),
                im.tobytes())
for tools, mine in zip(sys.argv[1::2], sys.argv[2::2]):
    a, b = facts(tools), facts(mine)
    if a != b:
        sys.exit(f"{mine}: {b[:5]} where the tool's has {a[:5]}, pixels alike: {a[5] == b[5]}")
    print(a[:5])
`;
  const r = spawnSync("/usr/bin/python3", ["-c", script, ...pairs.flat()]);
  assert.equal(r.status, 0, r.stderr.toString());
  assert.match(r.stdout.toString(), /\('PNG', 'P', \(77, 19\), \[240, 224, 208, 16, 32, 48\], \(300\.\d+, 75\.\d+\)\)/);
});

test("the shared front-end cases: describe and read give the table's answer, as every door does", () => {
  const dir = path.join(source, "tests/cases");
  const cases = fs.readFileSync(path.join(dir, "cases.tsv"), "utf8").split("\n")
    .filter((line) => line && !line.startsWith("#")).map((line) => line.split("\t"));
  let tried = 0;
  for (const [file, operation, maxPixels, code, row, size, cause] of cases) {
    if (operation === "check") continue;  // the API has no check
    const bytes = fs.readFileSync(path.join(dir, file));
    const options = { maxPixels: maxPixels === "filter" ? undefined : Number(maxPixels) };
    const calls = operation === "describe" ? [() => velm.info(bytes)]
      : [() => velm.decode(bytes, options), () => velm.decodeRows(bytes, () => {}, options)];
    for (const call of calls) {
      const what = [file, operation, maxPixels].join(" ");
      ++tried;
      if (code === "VELM_OK") {
        const got = call();
        assert.equal(got.width + "x" + got.height, size, what);
        continue;
      }
      assert.throws(call, (e) => {
        assert.ok(e instanceof VelmError, what + ": " + e);
        assert.deepEqual([e.codeName, e.cause, e.row, e.message],
                         [code, cause, row === "-" ? null : Number(row),
                          "<memory>: " + cause + (row === "-" ? "" : " at row " + row) +
                          (code === "VELM_ERR_PIXEL_LIMIT" ? " (maxPixels: Infinity lifts it)" : "")], what);
        return true;
      });
    }
  }
  assert.ok(tried > 10, "the table has cases");
});
