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
import { createVelm, VelmError, toImageData } from "../velm.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "../..");
const tool = process.env.VELM_TOOL || path.join(source, "build/bin/velm");
const corpus = path.resolve(source, "../shared/corpus");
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

const corpusPages = fs.existsSync(corpus) ? fs.readdirSync(corpus).filter((f) => f.endsWith(".pbm")).sort() : [];

test("every sample page decodes, describes and encodes as the native tool does",
  { skip: corpusPages.length ? false : "no sample pages at " + corpus }, () => {
    for (const f of corpusPages) checkPage(path.join(corpus, f));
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

test("damaged files fail with the code, its name and the row, as the native tool reports", () => {
  const page = corpusPages.length ? path.join(corpus, corpusPages[0]) : tmp("damaged.pbm");
  if (!corpusPages.length) run("sample", "--width", "1728", "--height", "800", page);
  const whole = native(page).bytes;
  for (const cut of [whole.length - 1, Math.floor(whole.length / 3), 40, 29]) {
    const bytes = whole.subarray(0, cut);
    fs.writeFileSync(tmp("cut.velm"), bytes);
    const r = spawnSync(tool, ["decode", "cut.velm", "cut.pbm"], { cwd: work });
    assert.equal(r.status, 1);
    const said = r.stderr.toString().trim().replace(/^velm: /, "");
    const row = /at row (\d+)$/.exec(said) ? Number(/at row (\d+)$/.exec(said)[1]) : null;
    let thrown;
    try { velm.decode(bytes, "cut.velm"); } catch (e) { thrown = e; }
    assert.ok(thrown instanceof VelmError && thrown instanceof Error, "cut at " + cut + " throws");
    assert.equal(thrown.message, said, "cut at " + cut);
    assert.equal(thrown.code, -7);
    assert.equal(thrown.codeName, "FLT_READ_FAILED");
    assert.equal(thrown.row, row);
    if (row !== null) {
      // The rows before the damage are those of the whole page.
      const good = velm.decode(whole);
      const rowBytes = good.stride * row;
      sameBytes(thrown.image.bits.subarray(0, rowBytes), good.bits.subarray(0, rowBytes), "rows before the damage");
    }
    // The row-by-row decoder stops at the same row.
    let seen = 0;
    assert.throws(() => velm.decodeRows(bytes, (y) => { assert.equal(y, seen); ++seen; }),
      (e) => e.code === -7 && e.row === thrown.row && e.rowsDecoded === seen);
  }
  for (const bytes of [new Uint8Array(0), new TextEncoder().encode("P4\n1 1\n\0")])
    assert.throws(() => velm.info(bytes, "x"), (e) => e.code === 0 && e.codeName === "FLT_NOT_RECOGNISED" &&
      e.message === "x: not a file of this format" && e.row === null);
  // A header cut short is damage, in the native tool's words.
  for (const cut of [4, 10, 27]) {
    fs.writeFileSync(tmp("head.velm"), whole.subarray(0, cut));
    const r = spawnSync(tool, ["info", "head.velm"], { cwd: work });
    assert.equal(r.status, 1);
    assert.throws(() => velm.info(whole.subarray(0, cut), "head.velm"), (e) => e.codeName === "ERROR_BAD_HEADER" &&
      e.message === r.stderr.toString().trim().replace(/^velm: /, "") && e.row === null);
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
    (e) => e instanceof VelmError && e.code === -1 && e.codeName === "FLT_OUT_OF_MEMORY");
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
