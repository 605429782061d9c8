#!/usr/bin/env python3
"""The man page as a reader sees it: rendered by groff (man macros) with
every warning on, and the text read back. No warnings; the sections there;
no words run together (as .RB with unquoted words makes them:
"(velm COMMAND --help).Killedbyasignal,..."); EXIT STATUS saying what a
signal gives; the reserved names listed; every long option of every
command's --help described, and in the SYNOPSIS line of each command that
takes it, --ocr.

Usage: man_page.py MAN_PAGE VELM"""
import re
import subprocess
import sys

COMMANDS = ["info", "encode", "decode", "check", "convert", "join", "sample"]
RESERVED = ["kernelAlloc", "kernelFree", "kernelOpen", "kernelClose", "kernelRead", "kernelWrite", "kernelSeek",
            "kernelSetPalette", "kernelModuleHook"]


def main():
    page, velm = sys.argv[1:3]
    failures = []
    # Wide lines and no hyphenation, so that each SYNOPSIS entry is one line
    # and each word whole.
    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-rLL=250n", "-rHY=0", "-P-cbou", page],
                              capture_output=True, text=True, check=True)
    if rendered.stderr.strip():
        failures.append("groff warns: " + rendered.stderr.strip())
    text = rendered.stdout
    sections = {}
    name = None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line.strip()) and not line.startswith(" "):
            name = line.strip()
            sections[name] = []
        elif name:
            sections[name].append(line.strip())
    flat = {k: " ".join(" ".join(v).split()) for k, v in sections.items()}
    for required in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "ENVIRONMENT", "RESERVED NAMES", "EXIT STATUS",
                     "SEE ALSO"):
        if required not in flat:
            failures.append(f"no {required} section (sections: {', '.join(flat)})")
    for word in sorted(set(re.findall(r"[A-Za-z0-9,.()]{30,}", " ".join(flat.values())))):
        failures.append(f"words run together: {word}")
    if "Killed by a signal, the shell sees 128 plus its number" not in flat.get("EXIT STATUS", ""):
        failures.append("EXIT STATUS does not say what a signal gives: " + flat.get("EXIT STATUS", "")[-200:])
    for reserved in RESERVED:
        if reserved not in flat.get("RESERVED NAMES", ""):
            failures.append(f"RESERVED NAMES does not list {reserved}")

    synopsis = {}
    for line in sections.get("SYNOPSIS", []):
        m = re.match(r"velm (\w+)", line)
        if m:
            synopsis[m.group(1)] = synopsis.get(m.group(1), "") + " " + line
    whole = " ".join(flat.values())
    for command in COMMANDS:
        help_text = subprocess.run([velm, command, "--help"], capture_output=True, text=True, check=True).stdout
        found = re.findall(r"^\s+(?:(-\w),)?(--[a-z][a-z0-9-]*)", help_text, flags=re.M)
        options = sorted({long for _, long in found} - {"--help"})
        for short, option in found:
            named = [option] + ([short] if short else [])
            if option != "--help" and not any(re.search(r"(?<![\w-])" + re.escape(n) + r"(?![\w-])", whole)
                                               for n in named):
                failures.append(f"velm {command} {option} is not in the man page")
        if "--ocr" in options and "--ocr" not in synopsis.get(command, ""):
            failures.append(f"the SYNOPSIS of velm {command} shows no --ocr: {synopsis.get(command, '(none)')}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
