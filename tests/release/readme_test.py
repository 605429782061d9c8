"""The README's own commands and statements, run or checked where they can
be: the CMake version the presets need, the presets it names, the install
lines against debian/control, the tool's commands and options it lists, the
Python example and the build-tree import against this build, velm.batch's
synopsis, and the quick start's demo.
Usage: readme_test.py SOURCE_DIR BINARY_DIR VELM_TOOL [PYTHON_PACKAGE_DIR]"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE, BINARY, TOOL = sys.argv[1:4]
PACKAGE = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else ""


def read(*path):
    with open(os.path.join(SOURCE, *path), encoding="utf-8") as f:
        return f.read()


README = read("README.md")
# Debian's interpreter, the one the README's Python lines name.
PYTHON = "/usr/bin/python3"


def blocks(language=""):
    """The README's fenced blocks of one language ("" for plain ones)."""
    return [m.group(2) for m in re.finditer(r"^```(\w*)\n(.*?)^```", README, re.S | re.M) if m.group(1) == language]


def commands(block):
    """A block's command lines, continuation lines joined."""
    return [line for line in block.replace("\\\n", " ").splitlines() if line.strip()]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def debian_control():
    text = read("debian", "control")
    build = re.search(r"^Build-Depends:(.*?)^\S", text, re.S | re.M).group(1)
    needs = {re.sub(r"\s*(\(.*?\)|<.*?>)", "", dep).strip() for dep in build.split(",")}
    # debhelper-compat is a virtual package of debhelper's.
    needs = {"debhelper" if n == "debhelper-compat" else n for n in needs if n}
    return needs, re.findall(r"^Package:\s*(\S+)", text, re.M)


class Readme(unittest.TestCase):
    def test_the_cmake_version_is_the_one_the_presets_need(self):
        presets = json.loads(read("CMakePresets.json"))
        need = presets["cmakeMinimumRequired"]
        stated = re.search(r"with CMake (\d+)\.(\d+) or newer", README)
        self.assertIsNotNone(stated, "the README says no CMake version for the presets")
        self.assertEqual((int(stated.group(1)), int(stated.group(2))), (need["major"], need["minor"]))
        by_hand = re.search(r"cmake_minimum_required\(VERSION (\d+\.\d+)", read("CMakeLists.txt"))
        self.assertIn(f"needs {by_hand.group(1)}", README)

    def test_the_presets_it_names_are_the_presets(self):
        listed = run(["cmake", "--list-presets"], cwd=SOURCE)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        have = set(re.findall(r'^\s+"([\w-]+)"', listed.stdout, re.M))
        named = re.search(r"The presets\s+\(`cmake --list-presets`\) are the trees `scripts/test` uses: (.*?)\.", README, re.S)
        self.assertIsNotNone(named)
        self.assertEqual(set(re.findall(r"`([\w-]+)`", named.group(1))), have)

    def test_the_install_lines_hold_what_debian_control_says(self):
        needs, packages = debian_control()
        lines = [c for b in blocks() for c in commands(b) if c.startswith("sudo apt-get install")]
        build_line = next(c for c in lines if "debhelper" in c)
        self.assertFalse(needs - set(build_line.split()), "build dependencies the README's apt-get line leaves out")
        deb_line = next(c for c in lines if ".deb" in c)
        self.assertEqual(set(re.findall(r"\.\./([\w.+-]+?)_\*\.deb", deb_line)), set(packages))
        table = set(re.findall(r"^\| `([\w.+-]+)` \|", README, re.M))
        self.assertLessEqual(set(packages), table)

    def test_the_tools_commands_and_options_are_there(self):
        block = next(b for b in blocks() if b.startswith("velm info"))
        for line in block.splitlines():
            m = re.match(r"velm (\w+)", line)
            if not m:
                continue
            shown = run([TOOL, "help", m.group(1)])
            self.assertEqual(shown.returncode, 0, line)
            for option in re.findall(r"(?<![\w-])(--[a-z-]+|-[a-z])\b", line.split("  ")[0] + " " + " ".join(
                    re.findall(r"\((--[a-z-]+|-[a-z])\)", line))):
                self.assertIn(option, shown.stdout, f"{line}: velm {m.group(1)} has no {option}")

    def test_no_sentence_is_said_twice(self):
        prose = re.sub(r"^```.*?^```", "", README, flags=re.S | re.M)
        sentences = [" ".join(x.split()) for x in re.split(r"(?<=[.!?])\s+|\n\s*\n", prose)]
        seen = set()
        for sentence in sentences:
            if len(sentence) < 30:
                continue
            self.assertNotIn(sentence, seen, "said twice")
            seen.add(sentence)

    def test_no_python_line_leans_on_whatever_python3_is_first(self):
        for block in blocks() + blocks("python"):
            for line in commands(block):
                for m in re.finditer(r"(\S*)python3 -m (\S+)", line):
                    self.assertTrue(m.group(1).endswith("/usr/bin/") or m.group(2) == "http.server", line)

    @unittest.skipUnless(PACKAGE, "this build has no Python package")
    def test_the_python_example_runs_against_the_build_tree(self):
        example = blocks("python")[0]
        with tempfile.TemporaryDirectory() as work:
            for args in (["sample", "--width", "300", "--height", "120", "page.pbm"], ["encode", "page.pbm", "page.velm"]):
                self.assertEqual(run([TOOL, *args], cwd=work).returncode, 0)
            env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE))
            done = run([PYTHON, "-c", example], cwd=work, env=env)
            self.assertEqual(done.returncode, 0, example + done.stderr)
            self.assertEqual(run([TOOL, "check", "out.velm", "copy.velm"], cwd=work).returncode, 0)
        # "From a build tree, without installing": build/ is this build.
        line = re.search(r"`(PYTHONPATH=build/python [^`]*)`", README).group(1)
        words = shlex.split(line.replace("build/python", os.path.dirname(PACKAGE), 1))
        env = dict(os.environ, PYTHONPATH=words[0].split("=", 1)[1])
        self.assertEqual(run(words[1:], env=env, cwd=tempfile.gettempdir()).returncode, 0, line)

    @unittest.skipUnless(PACKAGE, "this build has no Python package")
    def test_the_batch_synopsis_is_what_velm_batch_takes(self):
        synopsis = next(c for b in blocks() for c in commands(b) if "-m velm.batch --to {" in c)
        env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE), VELM_TOOL=TOOL)
        shown = run([PYTHON, "-m", "velm.batch", "--help"], env=env)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        for option in re.findall(r"(?<![\w-])(--[a-z-]+|-o)\b", synopsis):
            self.assertIn(option, shown.stdout, f"velm.batch has no {option}")

    def test_the_quick_starts_demo_passes(self):
        self.assertIn("./scripts/demo", blocks()[0])
        done = run([os.path.join(SOURCE, "scripts", "demo")], env=dict(os.environ, VELM_TOOL=TOOL))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("demo: every page came back identical", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
