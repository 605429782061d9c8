// velm in Node (the package's "node" condition): velm.mjs's API, with the
// WebAssembly binary read from beside this file, as Node's fetch reads no
// file: URLs; `wasm` given as a file: URL or a path is read too.
import { readFile } from "node:fs/promises";
import createVelmModule from "./dist/velm-wasm.mjs";
import { createVelmWith } from "./src/wasm_source.mjs";

export { VelmError, toImageData, toPNG } from "./src/api.mjs";

const BINARY = new URL("./dist/velm-wasm.wasm", import.meta.url);

async function load(url) {
  const where = url instanceof URL ? url : /^[a-z][a-z0-9+.-]*:/i.test(url) && !/^[a-z]:[\\/]/i.test(url) ? new URL(url) : null;
  if (where && where.protocol != "file:") return fetch(where);
  return readFile(where || url);
}

// options: maxPixels, wasm, and what the Emscripten module takes.
export async function createVelm(options = {}) {
  if (options.wasm === undefined && !options.wasmBinary && !options.locateFile && !options.instantiateWasm)
    options = { ...options, wasm: BINARY };
  return createVelmWith(createVelmModule, options, load);
}
