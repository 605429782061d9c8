// esbuild: the binary by the package's subpath, as a file beside the bundle
// (--loader:.wasm=file), its URL handed to createVelm.
import wasm from "velm/velm-wasm.wasm";
import { decodePage } from "./page.mjs";

decodePage(new URL(wasm, document.baseURI));
