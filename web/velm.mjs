// velm in JavaScript: the format's own codec and filter module, compiled to
// WebAssembly, for browsers, workers and Node.
//   const velm = await createVelm();
//   const image = velm.decode(bytes);        // {width, height, ..., bits}
//   const file = velm.encode(image);         // Uint8Array
// See README.md in this folder.
import createVelmModule from "./dist/velm-wasm.mjs";
import { createVelmFrom } from "./src/api.mjs";

export { VelmError, toImageData, toPNG } from "./src/api.mjs";

const isNode = typeof process == "object" && !!(process.versions && process.versions.node);

// options: handed to the Emscripten module (e.g. locateFile, wasmBinary).
export async function createVelm(options = {}) {
  if (isNode && !options.wasmBinary && !options.locateFile) {
    // Node's fetch does not read file: URLs; the binary beside this file.
    const { readFile } = await import("node:fs/promises");
    options = { ...options, wasmBinary: await readFile(new URL("./dist/velm-wasm.wasm", import.meta.url)) };
  }
  return createVelmFrom(createVelmModule, options);
}
