// createVelm({ wasm }): the module's binary, for pages whose bundler does
// not carry it along by itself, as whatever the page has of it: a URL (or
// its text), a Response (fetch's, awaited or not), its bytes (an
// ArrayBuffer or a typed array) or a WebAssembly.Module compiled already.
// Each becomes what the Emscripten module takes: the bytes as wasmBinary,
// a compiled module through instantiateWasm. `load(url)` fetches a URL
// (the Node entry reads file: URLs itself).

import { createVelmFrom } from "./api.mjs";

function bytesOf(buffer) {
  if (buffer instanceof Uint8Array) return buffer;
  if (buffer instanceof ArrayBuffer) return new Uint8Array(buffer);
  return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
}

async function responseBytes(response, where) {
  if (!response.ok)
    throw new Error("the WebAssembly binary " + (response.url || where || "given") + " could not be fetched: HTTP " +
                    response.status + (response.statusText ? " " + response.statusText : ""));
  return new Uint8Array(await response.arrayBuffer());
}

// (module options, a promise that rejects when a compiled module given
// cannot be instantiated: the Emscripten module itself would wait forever).
async function moduleOptions(options, load = (url) => fetch(url)) {
  const { wasm, ...rest } = options;
  let given = await wasm;
  if (given === undefined || given === null) return [rest, null];
  if (typeof WebAssembly == "object" && given instanceof WebAssembly.Module) {
    let failed;
    const failure = new Promise((_, reject) => { failed = reject; });
    const refuse = (e) => failed(new Error("the WebAssembly.Module given is not this velm's: " + e.message));
    const instantiateWasm = (imports, done) => {
      WebAssembly.instantiate(given, imports).then((instance) => {
        try {
          done(instance, given);  // throws for a module of other exports
        } catch (e) {
          refuse(e);
        }
      }, refuse);
      return {};
    };
    return [{ ...rest, instantiateWasm }, failure];
  }
  let where = "";
  if (typeof given == "string" || given instanceof URL) {
    where = String(given);
    given = await load(given);
  }
  if (typeof Response != "undefined" && given instanceof Response)
    return [{ ...rest, wasmBinary: await responseBytes(given, where) }, null];
  if (given instanceof ArrayBuffer || ArrayBuffer.isView(given)) return [{ ...rest, wasmBinary: bytesOf(given) }, null];
  throw new TypeError("createVelm: wasm must be a URL, a Response, the binary's bytes or a WebAssembly.Module, not " +
                      Object.prototype.toString.call(given).slice(8, -1));
}

// An instance of the API over the factory's module, the binary taken from
// options.wasm when given.
export async function createVelmWith(factory, options, load) {
  const [module, failure] = await moduleOptions(options, load);
  const made = createVelmFrom(factory, module);
  return failure ? Promise.race([made, failure]) : made;
}
