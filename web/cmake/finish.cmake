# The web build's last step (cmake -P), see web/CMakeLists.txt: FILE, the
# classic script, from MODULE (the classic factory) and API (api.mjs, its
# "export " words taken off). As a script it defines velmBundle and velm;
# loaded by CommonJS's require (Node, bundlers) it is that module's exports
# instead, named one by one so that Node's import of it finds them too.
if(NOT MODE STREQUAL "bundle")
  message(FATAL_ERROR "finish.cmake: MODE is bundle")
endif()
file(READ "${MODULE}" module)
# The factory's own export to CommonJS and AMD goes: inside the bundle's
# function it would be a side effect, and the bundle exports the API.
string(FIND "${module}" "\nif (typeof exports === 'object' && typeof module === 'object')" tail REVERSE)
if(tail EQUAL -1)
  message(FATAL_ERROR "finish.cmake: ${MODULE} does not end in the factory's export")
endif()
string(SUBSTRING "${module}" 0 ${tail} module)
file(READ "${API}" api)
string(REGEX REPLACE "(^|\n)export " "\\1" api "${api}")
file(WRITE "${FILE}.tmp"
  "// The velm WebAssembly module and its JavaScript API, as one classic script.\n"
  "function velmBundle() {\n${module}\n${api}\n"
  "return { createVelm: (options) => createVelmFrom(createVelmModule, options), VelmError, toImageData, toPNG };\n"
  "}\nvar velm = velmBundle();\n"
  "if (typeof module == \"object\" && module) {\n"
  "  const { createVelm, VelmError, toImageData, toPNG } = velm;\n"
  "  module.exports = { createVelm, VelmError, toImageData, toPNG };\n"
  "}\n")
file(RENAME "${FILE}.tmp" "${FILE}")
