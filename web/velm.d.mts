// Types of the ES modules (velm.mjs, velm-node.mjs): their exports are the bundle's, declared
// once in velm.d.ts.
export * from "./velm.js";
