// Run by scripts/test-web in a project that has installed the packed package
// (and page.velm beside it), under each Node it tries: the package through
// its name by import, its bundle's entry by import, as the same API, the
// binary handed to createVelm in each form it takes, and no process-wide
// handlers left behind by either.
import { createVelm, VelmError, toImageData, toPNG } from "velm";
import * as bundle from "velm/bundle";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const hooks = ["uncaughtException", "unhandledRejection"].map((e) => process.listenerCount(e));
const velm = await createVelm();
const bytes = fs.readFileSync("page.velm");
const page = velm.decode(bytes, "page.velm");
assert.deepEqual([page.width, page.height, page.xres, page.yres], [1728, 300, 300, 150]);
assert.equal(Buffer.compare(Buffer.from(velm.encode(page)), bytes), 0, "the installed package encodes other bytes");
assert.throws(() => velm.decode(bytes.subarray(0, bytes.length >> 1), "page.velm"),
  (e) => e instanceof VelmError && e.codeName === "VELM_ERR_READ_FAILED");
assert.equal(velm.parsePBM(velm.toPBM(page)).bits.length, page.bits.length);
assert.equal(toImageData(page).data.length, page.width * page.height * 4);
assert.ok((await toPNG(page)).length > 0);

assert.deepEqual(Object.keys(bundle).filter((k) => k !== "default").sort(),
                 ["VelmError", "createVelm", "toImageData", "toPNG"]);
const other = await bundle.createVelm();
assert.equal(Buffer.compare(Buffer.from(other.encode(other.decode(bytes))), bytes), 0, "the bundle encodes other bytes");
// The binary as createVelm({ wasm }) takes it, each form decoding alike; the
// package's own subpath names it.
const require = createRequire(import.meta.url);
const binaryPath = require.resolve("velm/velm-wasm.wasm");
const binary = fs.readFileSync(binaryPath);
const forms = {
  "file: URL": pathToFileURL(binaryPath), path: binaryPath, "URL text": pathToFileURL(binaryPath).href,
  Uint8Array: new Uint8Array(binary), ArrayBuffer: binary.buffer.slice(binary.byteOffset, binary.byteOffset + binary.length),
  Response: new Response(binary), "promise of a Response": Promise.resolve(new Response(binary)),
  "WebAssembly.Module": await WebAssembly.compile(binary),
};
for (const [form, wasm] of Object.entries(forms)) {
  const made = await createVelm({ wasm });
  assert.equal(Buffer.compare(Buffer.from(made.encode(made.decode(bytes))), bytes), 0, "wasm as " + form);
}
await assert.rejects(createVelm({ wasm: new Response("no", { status: 404 }) }), /could not be fetched: HTTP 404/);
await assert.rejects(createVelm({ wasm: 12 }), TypeError);
await assert.rejects(createVelm({ wasm: await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) }),
                     /not this velm's/);
// The error's code alike at every door: the ES module, the bundle, require.
const cut = bytes.subarray(0, 40);
const codes = [velm, other, await require("velm/bundle").createVelm(), await require("velm").createVelm()].map((v) => {
  try {
    v.decode(cut);
  } catch (e) {
    return [e.code, e.codeName];
  }
});
assert.deepEqual(new Set(codes.map(String)).size, 1, "doors give other codes: " + JSON.stringify(codes));
assert.deepEqual(codes[0], [-7, "VELM_ERR_READ_FAILED"]);
for (let i = 0; i < 12; ++i) await createVelm();
assert.deepEqual(["uncaughtException", "unhandledRejection"].map((e) => process.listenerCount(e)), hooks,
                 "creating instances added process-wide handlers");
console.log("import: the ES module and the bundle decode and encode, the binary given in " +
            Object.keys(forms).length + " forms too, the error's code alike at every door");
