# The wheel's build step: pyproject.toml holds the metadata; this builds the
# extension, the host library, the kernel and the filter module with CMake
# (the project's own build, with only the Python package turned on) and puts
# the libraries beside the extension, which finds them through $ORIGIN. The
# version is the CMake project's.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# The libraries the extension loads, by the names they are linked and loaded
# by (their sonames; the host loads the module from its own folder).
LIBRARIES = ["libvelm_host.so.0", "libvelm_kernel.so.0", "libvelm_filter.so.0"]


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*velm\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text)
    if not found:
        sys.exit("setup.py: no project(velm VERSION x.y.z) in CMakeLists.txt")
    return found.group(1)


def home_page():
    # Core metadata's Home-page, which setuptools fills only from setup():
    # the Homepage of pyproject.toml's [project.urls].
    found = re.search(r'^Homepage\s*=\s*"([^"]+)"', (ROOT / "pyproject.toml").read_text(), re.M)
    return found.group(1) if found else None


class BuildInOwnTree(build):
    # build/ is the CMake build tree of scripts/test; the wheel's steps work
    # in a tree of their own.
    def initialize_options(self):
        super().initialize_options()
        self.build_base = "build-wheel"


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
            "-DVELM_BUILD_PYTHON=ON", f"-DVELM_PYTHON={sys.executable}", "-DVELM_PYTHON_WHEEL=ON",
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            "-DVELM_BUILD_TOOLS=OFF", "-DVELM_BUILD_TESTS=OFF", "-DVELM_BUILD_BENCH=OFF",
            "-DVELM_BUILD_FUZZ=OFF", "-DVELM_BUILD_DESKTOP=OFF",
            # Text recognition is left out of the wheel, which says so.
            "-DVELM_BUILD_OCR=OFF",
        ]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(tree), "-j", jobs, "--target", "velm_python"], check=True)
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        built = tree / "python" / "velm"
        shutil.copyfile(built / target.name, target)
        for name in LIBRARIES:
            shutil.copyfile(tree / "lib" / name, target.parent / name)
        shutil.copyfile(built / "_version.py", target.parent / "_version.py")


setup(
    version=project_version(),
    url=home_page(),
    ext_modules=[Extension("velm._velm", sources=[])],
    cmdclass={"build": BuildInOwnTree, "build_ext": CMakeBuild},
)
