// The page each bundler makes of the installed package (bundle_pages.mjs):
// it decodes page.velm, fetched beside it, and says what it decoded in the
// title, for bundled_pages_test.py to read in Chromium. `wasm` is what the
// bundler's own line gives createVelm, or undefined.
import { createVelm, VelmError } from "velm";

export function decodePage(wasm) {
  (async () => {
    const velm = await createVelm(wasm === undefined ? {} : { wasm });
    const bytes = new Uint8Array(await (await fetch("page.velm")).arrayBuffer());
    const image = velm.decode(bytes, "page.velm");
    let ink = 0;
    for (const b of image.bits) for (let v = b; v; v &= v - 1) ++ink;
    let refused = "";
    try {
      velm.decode(bytes.subarray(0, 40), "cut.velm");
    } catch (e) {
      refused = e instanceof VelmError ? e.codeName + " " + e.code : String(e);
    }
    document.title = `decoded ${image.width}x${image.height} ${image.xres}x${image.yres} dpi, ink ${ink}; cut: ${refused}`;
  })().catch((e) => {
    document.title = "failed: " + (e && e.message ? e.message : String(e));
  });
}
