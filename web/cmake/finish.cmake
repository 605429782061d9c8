# The web build's last steps (cmake -P), see web/CMakeLists.txt.
#   MODE=es:     FILE, an emscripten ES module, gets require and __dirname
#                from Node's own module loader, only when it runs under Node.
#   MODE=bundle: FILE, the classic script, from MODULE (the classic factory)
#                and API (api.mjs, its "export " words taken off).
if(MODE STREQUAL "es")
  file(READ "${FILE}" body)
  string(FIND "${body}" "const __dirname = require" done)
  if(done EQUAL -1)
    file(WRITE "${FILE}"
      "const require = typeof process == \"object\" && process.versions && process.versions.node ? (await import(\"node:module\")).createRequire(import.meta.url) : undefined;\n"
      "const __dirname = require ? require(\"node:path\").dirname(require(\"node:url\").fileURLToPath(import.meta.url)) : \"\";\n"
      "${body}")
  endif()
elseif(MODE STREQUAL "bundle")
  file(READ "${MODULE}" module)
  file(READ "${API}" api)
  string(REGEX REPLACE "(^|\n)export " "\\1" api "${api}")
  file(WRITE "${FILE}.tmp"
    "// The velm WebAssembly module and its JavaScript API, as one classic script.\n"
    "function velmBundle() {\n${module}\n${api}\n"
    "return { createVelm: (options) => createVelmFrom(createVelmModule, options), VelmError, toImageData, toPNG, parsePBM };\n"
    "}\nvar velm = velmBundle();\n")
  file(RENAME "${FILE}.tmp" "${FILE}")
else()
  message(FATAL_ERROR "finish.cmake: MODE is es or bundle")
endif()
