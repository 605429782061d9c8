// After the package is packed: takes away the LICENSE prepack.mjs copied in
// from the top of the tree, so the tree keeps one. A LICENSE of the folder's
// own (a package folder away from the tree) stays.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const copy = path.join(web, "LICENSE"), license = path.join(web, "..", "LICENSE");
if (fs.existsSync(copy) && fs.existsSync(license) && fs.readFileSync(copy).equals(fs.readFileSync(license)))
  fs.unlinkSync(copy);
