// Run by scripts/test-web in a project that has installed the packed package
// (and page.velm beside it): require("velm") as CommonJS callers write it.
// Where Node loads ES modules through require, that is the ES module itself,
// the one instance of the API import gives; elsewhere (Node 18) the bundle.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const velmPackage = require("velm");
const { createVelm, VelmError } = velmPackage;

const esModule = velmPackage[Symbol.toStringTag] === "Module";
const requireLoadsModules = !!(process.features && process.features.require_module);
assert.equal(esModule, requireLoadsModules, "require(\"velm\") gave " + (esModule ? "the ES module" : "the bundle"));
(async () => {
  const velm = await createVelm();
  const bytes = fs.readFileSync("page.velm");
  const page = velm.decode(bytes, "page.velm");
  assert.deepEqual([page.width, page.height, page.xres, page.yres], [1728, 300, 300, 150]);
  assert.equal(Buffer.compare(Buffer.from(velm.encode(page)), bytes), 0);
  assert.throws(() => velm.decode(bytes.subarray(0, 40)), (e) => e instanceof VelmError && e.code < 0);
  if (esModule) assert.equal((await import("velm")).VelmError, VelmError, "import and require give two APIs");
  assert.equal(typeof require("velm/bundle").createVelm, "function");
  console.log("require: " + (esModule ? "the ES module" : "the bundle") + " decodes and encodes");
})().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
