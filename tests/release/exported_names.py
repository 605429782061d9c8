#!/usr/bin/env python3
"""Each installed library exports what its installed headers declare, and
nothing else, and the three places that say so agree:

  - the libraries themselves (nm -D of LIBDIR/libNAME.so.0, demangled, a
    C++ name without its parameters, overloads and constructor variants
    once);
  - exported_names.txt beside this script: "LIBRARY NAME", one a line,
    sorted (LC_ALL=C);
  - the headers in INCLUDEDIR: every C function marked with the library's
    export macro, every C++ function marked VELM_HOST_API and every member
    of a class marked so; for the text recognition library, which only the
    conversion loads, every function its private header declares;
  - debian/*.symbols (the same names, as dpkg-gensymbols checks them when
    the packages are built);
  - every function that an installed header declares without defining it,
    marked or not, as the compiler (CLANGXX) sees the headers: each is
    exported, under its mangled name, by one of the libraries, so that a
    program that calls it links;
  - the installed headers are the source tree's include/velm, no more and
    no fewer (and the generated version.h).

Usage: exported_names.py LIBDIR INCLUDEDIR SOURCE_DIR CLANGXX
"""
import json
import pathlib
import re
import subprocess
import sys

# Which headers declare each library's C names, and by which marker (an
# installed header under INCLUDEDIR/velm, or one of the source tree's).
C_DECLARATIONS = {
    "libvelm_host": (["velm.h"], "VELM_API"),
    "libvelm_convert": (["convert.h"], "VELM_API"),
    "libvelm_kernel": (["kernel.h", "memory_files.h", "empty_reads.h", "kernel_outputs.h"], "VELM_KERNEL_API"),
    "libvelm_filter": (["filter.h"], "VELM_FILTER_API"),
    "libvelm_ocr": (["src/convert/ocr_engine.h"], ""),
}
# The bridge is the host's glue for the conversion library's C entries:
# exported, since that is a library of its own, but not installed.
CXX_HEADERS = {"libvelm_host": ["host.hpp", "output_file.hpp", "src/host/bridge/c_bridge.hpp", "src/host/bridge/stream_input.hpp", "colour_text.hpp", "plain_text.hpp"]}


def exported(library):
    symbols = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True, capture_output=True,
                             text=True).stdout.split()[2::3]
    demangled = subprocess.run(["c++filt"], input="\n".join(symbols), check=True, capture_output=True,
                               text=True).stdout.splitlines()
    return {re.sub(r"\(.*$", "", d.replace("[abi:cxx11]", "")) for d in demangled}


def without_comments(text):
    """The declarations of a header: no comments, no preprocessor lines."""
    text = re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", "", text, flags=re.S))
    return re.sub(r"^\s*#(?:[^\n]*\\\n)*[^\n]*", "", text, flags=re.M)


def c_declared(include, source, headers, marker):
    names = set()
    for h in headers:
        text = without_comments((source / h if "/" in h else include / h).read_text())
        if marker:
            names |= set(re.findall(marker + r"\b[^;{}()]*?\b(\w+)\s*\(", text))
        else:  # every function declared at the top level
            names |= set(re.findall(r"^(?!typedef\b)\w[\w\s*]*?\b(\w+)\s*\([^;{}]*\)\s*;", text, flags=re.M))
    return names


def block_after(text, at):
    """The text of the brace block that starts after position `at`."""
    start = text.index("{", at)
    depth = 0
    for i in range(start, len(text)):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        if depth == 0:
            return text[start + 1:i]
    raise ValueError("unbalanced braces")


def cxx_declared(include, source, headers):
    """Functions marked VELM_HOST_API, and every function and class of a
    class marked so (by their last name: "readRows", "~OutputFile")."""
    functions, classes = set(), set()
    for h in headers:
        text = without_comments((source / h if "/" in h else include / h).read_text())
        for m in re.finditer(r"\b(class|struct)\s+VELM_HOST_API\s+(\w+)", text):
            name = m.group(2)
            classes.add(name)
            body = block_after(text, m.end())
            functions |= set(re.findall(r"(~?\w+)\s*\(", body))
        functions |= set(re.findall(r"\bVELM_HOST_API\s+(?!class|struct)[^;{}()]*?(\w+)\s*\(", text))
    return functions, classes


# The plugins, which the host loads with dlopen, are in the private folder
# LIBDIR/velm; the libraries programs link, in LIBDIR.
PLUGINS = {"libvelm_filter", "libvelm_ocr"}


def installed_path(libdir, library):
    return (libdir / "velm" if library in PLUGINS else libdir) / (library + ".so.0")


def raw_exports(library):
    return set(subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True, capture_output=True,
                              text=True).stdout.split()[2::3])


def declared_functions(clangxx, include_root):
    """(mangled name, readable name, header) of every function the installed
    headers declare and do not define: C functions of the project's names
    (velm*, kernel*, flt*, VELM_*) and everything in namespace velm."""
    headers = sorted((include_root / "velm").glob("*.h*"))
    unit = "".join(f'#include "velm/{h.name}"\n' for h in headers)
    found = {}

    def walk(node, scope):
        kind = node.get("kind", "")
        if kind in ("FunctionTemplateDecl", "ClassTemplateDecl", "FriendDecl") or node.get("isImplicit"):
            return
        if kind == "NamespaceDecl" or kind == "CXXRecordDecl":
            for inner in node.get("inner", []):
                walk(inner, scope + [node.get("name", "")])
            return
        if kind == "LinkageSpecDecl":
            for inner in node.get("inner", []):
                walk(inner, scope)
            return
        if kind not in ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl"):
            return
        defined = any(i.get("kind") == "CompoundStmt" for i in node.get("inner", []))
        if defined or node.get("inline") or node.get("constexpr") or node.get("explicitlyDeleted") \
                or node.get("explicitlyDefaulted") or node.get("pure"):
            return
        name = "::".join(scope + [node["name"]])
        if not scope and not re.match(r"(velm|kernel|flt|VELM_)", name):
            return
        found[node["mangledName"]] = name

    for name_filter in ("velm", "kernel", "flt", "VELM_"):
        dump = subprocess.run([clangxx, "-std=c++17", "-x", "c++", "-fsyntax-only", "-I", str(include_root),
                               "-Xclang", "-ast-dump=json", "-Xclang", f"-ast-dump-filter={name_filter}", "-"],
                              input=unit, check=True, capture_output=True, text=True).stdout
        decoder, at = json.JSONDecoder(), 0
        while True:
            while at < len(dump) and dump[at].isspace():
                at += 1
            if at >= len(dump):
                break
            node, at = decoder.raw_decode(dump, at)
            if node.get("kind") == "NamespaceDecl" and node.get("name") != "velm":
                continue
            walk(node, [] if node.get("kind") != "NamespaceDecl" else [])
    return found


def main():
    libdir, include, source = (pathlib.Path(a) for a in sys.argv[1:4])
    clangxx = sys.argv[4]
    include_root = include
    include = include / "velm"
    here = pathlib.Path(__file__).resolve().parent
    listed = {}
    lines = (here / "exported_names.txt").read_text().splitlines()
    failures = []
    if lines != sorted(lines, key=lambda s: s.encode()):
        failures.append("exported_names.txt is not sorted (LC_ALL=C sort)")
    for line in lines:
        library, name = line.split(" ", 1)
        listed.setdefault(library, set()).add(name)

    for library, names in sorted(listed.items()):
        path = installed_path(libdir, library)
        if not path.exists():
            failures.append(f"{path}: not installed")
            continue
        found = exported(path)
        for n in sorted(found - names):
            failures.append(f"{library} exports {n}, which exported_names.txt does not list")
        for n in sorted(names - found):
            failures.append(f"{library} does not export {n}, which exported_names.txt lists")
        print(f"{library}: {len(found)} names")

        c_names = {n for n in names if re.fullmatch(r"\w+", n)}
        cxx_names = names - c_names
        headers, marker = C_DECLARATIONS[library]
        declared = c_declared(include, source, headers, marker)
        for n in sorted(c_names - declared):
            failures.append(f"{library}: {n} is exported but no header declares it {marker or ''}")
        for n in sorted(declared - c_names):
            failures.append(f"{library}: {'/'.join(headers)} declare {n}, which is not exported")
        functions, classes = cxx_declared(include, source, CXX_HEADERS.get(library, []))
        for n in sorted(cxx_names):
            m = re.fullmatch(r"(?:typeinfo for |typeinfo name for |vtable for )(velm::.*)", n)
            if m:
                ok = m.group(1).split("::")[-1] in classes
            else:
                ok = n.startswith("velm::") and n.split("::")[-1] in functions
            if not ok:
                failures.append(f"{library}: {n} is exported but no installed header marks it VELM_HOST_API")

    # The Debian symbols files name the same symbols, library by library,
    # each for the libraries programs link (a plugin has none: nothing links
    # it), each naming the package to build against.
    debian, library = {}, None
    lines = []
    for symbols in sorted((source / "debian").glob("*.symbols")):
        text = symbols.read_text()
        if "\n* Build-Depends-Package: libvelm-dev\n" not in text:
            failures.append(f"{symbols.name} has no Build-Depends-Package: libvelm-dev")
        lines += text.splitlines()
    for line in lines:
        if line.startswith("* "):
            continue
        if not line.startswith(" "):
            library = line.split()[0].removesuffix(".so.0")
            debian[library] = set()
            continue
        m = re.match(r' (?:\(c\+\+\)"(.*)@Base"|(\S+)@Base) ', line)
        name = m.group(1) or m.group(2)
        debian[library].add(re.sub(r"\(.*$", "", name.replace("[abi:cxx11]", "")))
    for library in sorted(set(debian) | (set(listed) - PLUGINS)):
        for n in sorted(debian.get(library, set()) ^ listed.get(library, set())):
            where = "debian/*.symbols" if n in debian.get(library, set()) else "exported_names.txt"
            failures.append(f"{library}: {n} only in {where} (the Debian symbols and exported_names.txt differ)")

    # Every function an installed header declares links: some library
    # exports it (marked VELM_HOST_API or not, which the checks above see).
    everything = set()
    for library in listed:
        if installed_path(libdir, library).exists():
            everything |= raw_exports(installed_path(libdir, library))
    declarations = declared_functions(clangxx, include_root)
    for mangled, name in sorted(declarations.items(), key=lambda kv: kv[1]):
        if mangled not in everything:
            failures.append(f"{name} ({mangled}) is declared in an installed header but no library exports it")
    print(f"installed headers: {len(declarations)} functions declared, each exported")

    # The installed headers are include/velm, and include/velm is what is
    # installed: a header of the tree's own lives beside its library.
    in_tree = {p.name for p in (source / "include" / "velm").iterdir()}
    installed = {p.name for p in include.iterdir()} - {"version.h"}
    for name in sorted(in_tree - installed):
        failures.append(f"include/velm/{name} is not installed: a header of the tree's own lives beside its library")
    for name in sorted(installed - in_tree):
        failures.append(f"velm/{name} is installed but not in include/velm")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
