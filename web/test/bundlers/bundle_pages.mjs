// Bundles the page (page.mjs) with esbuild, webpack 5 and Vite, each from a
// project that has installed the packed package, into OUT/<bundler>/ with
// an index.html and page.velm beside it, through each bundler's own API as
// its documentation has a project use it; then checks that no Node built-in
// reached any bundle.
//   node bundle_pages.mjs BUNDLERS_DIR PROJECT_DIR OUT_DIR
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const [bundlers, project, out] = process.argv.slice(2).map((p) => path.resolve(p));
const need = createRequire(path.join(bundlers, "package.json"));
const html = (script) => `<!doctype html><meta charset="utf-8"><title>loading</title>${script}\n`;

async function esbuild(dir) {
  await need("esbuild").build({
    absWorkingDir: project, entryPoints: ["esbuild-entry.mjs"], bundle: true, format: "esm", platform: "browser",
    outfile: path.join(dir, "main.js"), loader: { ".wasm": "file" }, logLevel: "warning",
  });
  fs.writeFileSync(path.join(dir, "index.html"), html('<script type="module" src="main.js"></script>'));
}

async function webpack(dir) {
  const compiler = need("webpack")({
    mode: "production", context: project, entry: "./default-entry.mjs", target: "web",
    output: { path: dir, filename: "main.js" }, infrastructureLogging: { level: "warn" },
  });
  const stats = await new Promise((resolve, reject) => compiler.run((e, s) => (e ? reject(e) : resolve(s))));
  await new Promise((resolve) => compiler.close(resolve));
  if (stats.hasErrors()) throw new Error(stats.toString({ all: false, errors: true }));
  fs.writeFileSync(path.join(dir, "index.html"), html('<script src="main.js"></script>'));
}

async function vite(dir) {
  const root = fs.mkdtempSync(path.join(project, "vite-"));
  fs.writeFileSync(path.join(root, "index.html"), html('<script type="module" src="../default-entry.mjs"></script>'));
  const { build } = await import(need.resolve("vite"));
  await build({ root, configFile: false, logLevel: "warn", build: { outDir: dir, emptyOutDir: true } });
  fs.rmSync(root, { recursive: true });
}

const made = [];
for (const [name, make] of Object.entries({ esbuild, webpack, vite })) {
  const dir = path.join(out, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  await make(dir);
  fs.copyFileSync(path.join(project, "page.velm"), path.join(dir, "page.velm"));
  const scripts = fs.readdirSync(dir, { recursive: true }).filter((f) => /\.m?js$/.test(f));
  for (const f of scripts) {
    const text = fs.readFileSync(path.join(dir, f), "utf8");
    const found = text.match(/["'`](node:[a-z/_]+|fs\/promises)["'`]/);
    if (found) throw new Error(`${name}: the bundle ${f} reaches the Node built-in ${found[1]}`);
  }
  made.push(`${name} (${scripts.length} script${scripts.length == 1 ? "" : "s"}, ` +
            `${fs.readdirSync(dir, { recursive: true }).filter((f) => f.endsWith(".wasm")).length} .wasm)`);
}
console.log("bundled: " + made.join(", ") + "; no Node built-in in any");
