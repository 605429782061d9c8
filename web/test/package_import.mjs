// Run by scripts/test-web in a project that has installed the packed package
// (and page.velm beside it), under each Node it tries: the package through
// its name by import, its bundle's entry by import, as the same API, and no
// process-wide handlers left behind by either.
import { createVelm, VelmError, toImageData, toPNG } from "velm";
import * as bundle from "velm/bundle";
import assert from "node:assert/strict";
import fs from "node:fs";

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
for (let i = 0; i < 12; ++i) await createVelm();
assert.deepEqual(["uncaughtException", "unhandledRejection"].map((e) => process.listenerCount(e)), hooks,
                 "creating instances added process-wide handlers");
console.log("import: the ES module and the bundle decode and encode");
