// webpack 5 and Vite: nothing to say, as they carry the binary along from
// the module's new URL("velm-wasm.wasm", import.meta.url).
import { decodePage } from "./page.mjs";

decodePage(undefined);
