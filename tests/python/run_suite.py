"""Runs one file of the Python tests under ctest: the modules the tests need
first, each missing one failing with the Debian package to install, then
pytest on the file (with the build tree's package, as ctest's environment
gives it)."""
import importlib.util
import sys

PACKAGES = {"pytest": "python3-pytest", "numpy": "python3-numpy", "PIL": "python3-pil",
            "distributed": "python3-distributed"}


def main() -> int:
    missing = [m for m in PACKAGES if importlib.util.find_spec(m) is None]
    if missing:
        print(f"missing the Python modules {', '.join(missing)}; install them: apt-get install "
              + " ".join(PACKAGES[m] for m in missing), file=sys.stderr)
        return 1
    import pytest
    return pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]])


# Only as the program: the test's Dask workers start by importing this
# process's main module, and must not run the suite again.
if __name__ == "__main__":
    sys.exit(main())
