// Types of the ES module (velm.mjs): its exports are the bundle's, declared
// once in velm.d.ts.
export * from "./velm.js";
