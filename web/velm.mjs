// velm in JavaScript: the format's own codec and filter module, compiled to
// WebAssembly, for browsers, workers and bundlers (velm-node.mjs is the
// entry Node gets, by the package's "node" condition).
//   const velm = await createVelm();          // or createVelm({ wasm })
//   const image = velm.decode(bytes);        // {width, height, ..., bits}
//   const file = velm.encode(image);         // Uint8Array
// Without `wasm`, the module fetches velm-wasm.wasm beside it (webpack 5 and
// Vite carry it along from its new URL(..., import.meta.url)); `wasm` gives
// the binary as a URL, a Response, its bytes or a compiled WebAssembly.Module.
// No Node built-in is reached from here. See README.md in this folder.
import createVelmModule from "./dist/velm-wasm.mjs";
import { createVelmWith } from "./src/wasm_source.mjs";

export { VelmError, toImageData, toPNG } from "./src/api.mjs";

// options: maxPixels, wasm, and what the Emscripten module takes (e.g.
// locateFile, wasmBinary).
export async function createVelm(options = {}) {
  return createVelmWith(createVelmModule, options);
}
