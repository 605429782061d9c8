// Compiled with tsc --noEmit against the installed package's declarations
// (scripts/test-web): the API as a CommonJS TypeScript caller writes it,
// through require and through the bundle's own name.
import { createVelm, VelmError } from "velm";
import bundle = require("velm/bundle");

async function main(bytes: Uint8Array): Promise<number> {
  const velm = await createVelm();
  const again = await bundle.createVelm({ maxPixels: 0 });
  const page = velm.parsePBM(again.toPBM(velm.decode(bytes)), "page.pbm");
  try {
    return velm.encode(page).length;
  } catch (e) {
    return e instanceof VelmError ? e.code : -1;
  }
}

export = main;
