// WebAssembly decode times in Node for scripts/bench-web: the median of the
// runs in ms for each file, after one run that warms up.
// Usage: node node_decode.mjs RUNS FILE...   (prints "FILE MS" lines)
import fs from "node:fs";
import { createVelm } from "../velm-node.mjs";

const [runs, ...files] = process.argv.slice(2);
const velm = await createVelm();
// A first pass over all the pages lets the engine finish optimising the
// module's code before the pass that is timed.
const timed = [];
for (const f of [...files, ...files]) {
  const bytes = fs.readFileSync(f);
  const ms = [];
  let repeats = 1;
  for (let r = 0; r < Number(runs) + 1; ++r) {
    const t0 = performance.now();
    for (let k = 0; k < repeats; ++k) velm.decode(bytes);
    const once = (performance.now() - t0) / repeats;
    // The first warms up and sets the repeats for 20 ms a run.
    if (r === 0) repeats = Math.max(1, Math.floor(20 / Math.max(once, 0.05)));
    else ms.push(once);
  }
  ms.sort((a, b) => a - b);
  timed.push([f, ms[ms.length >> 1]]);
}
for (const [f, ms] of timed.slice(files.length)) console.log(f, ms.toFixed(4));
