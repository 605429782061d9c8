// Compiled with tsc --noEmit against the installed package's declarations
// (scripts/test-web): the API as a TypeScript caller writes it.
import { createVelm, toImageData, VelmError, type VelmImage, type VelmInfo } from "velm";

async function main(bytes: Uint8Array): Promise<number> {
  const velm = await createVelm({ maxPixels: 1 << 30 });
  for (const wasm of [new URL("https://example.org/velm-wasm.wasm"), "velm-wasm.wasm", fetch("velm-wasm.wasm"),
                      new Uint8Array(8), new ArrayBuffer(8), new WebAssembly.Module(new Uint8Array(8))])
    void createVelm({ wasm });
  const info: VelmInfo = velm.info(bytes, "page.velm");
  const image: VelmImage = velm.decode(bytes, { name: "page.velm", maxPixels: info.width * info.height });
  velm.decodeRows(bytes, (y: number, row: Uint8Array) => void [y, row.length], { onStart: (i) => void i.height });
  const file: Uint8Array = velm.encode({ width: image.width, height: image.height, bits: image.bits, xres: 300, orientation: 1 });
  const png: Uint8Array = await velm.toPNG(image);
  try {
    velm.decode(file.subarray(0, 40));
  } catch (e) {
    if (e instanceof VelmError) return (e.row ?? -1) + e.code + e.codeName.length + (e.image?.height ?? 0);
  }
  const pbm = velm.parsePBM(velm.toPBM(image), { name: "page.pbm" });
  return velm.toPBM(image).length + velm.inkBit(image) + png.length + pbm.width + toImageData(image).width;
}

export default main;
