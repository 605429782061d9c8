// Before the package is packed (npm pack, npm publish): builds the
// WebAssembly module from the source tree around this folder, or, where there
// is none, checks that dist/ holds it; else stops the pack with what to do,
// so that no package goes out without its module. Then copies the project's
// LICENSE in beside package.json (npm packs only the folder's own), which
// postpack.mjs takes away again: the tree keeps one LICENSE.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const build = path.join(web, "..", "scripts", "build-wasm");
const dist = ["velm-wasm.mjs", "velm-wasm.wasm", "velm.js"].map((f) => path.join(web, "dist", f));
const fail = (message) => {
  console.error("velm prepack: " + message);
  process.exit(1);
};

if (fs.existsSync(build)) {
  const r = spawnSync(build, [], { stdio: "inherit" });
  if (r.error) fail("cannot run " + build + ": " + r.error.message);
  if (r.status !== 0)
    fail("building the WebAssembly module failed (scripts/build-wasm exited with " + r.status + "); it needs " +
         "Debian's emscripten (apt-get install emscripten) and CMake");
}
const missing = dist.filter((f) => !fs.existsSync(f) || fs.statSync(f).size === 0);
if (missing.length)
  fail("the WebAssembly module is not built: " + missing.map((f) => path.relative(web, f)).join(", ") +
       " missing. Build it from the source tree with scripts/build-wasm, then pack again.");

// The project's LICENSE, kept in the tree once, at its top.
const license = path.join(web, "..", "LICENSE");
if (fs.existsSync(license)) fs.copyFileSync(license, path.join(web, "LICENSE"));
else if (!fs.existsSync(path.join(web, "LICENSE")))
  fail("no LICENSE: neither " + license + " nor one beside package.json");
