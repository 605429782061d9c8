# Writes velm-VERSION.dist-info (METADATA, top_level.txt, INSTALLER) for
# the package as CMake builds and installs it, from pyproject.toml, so that
# importlib.metadata and pip see the same name, version and metadata as the
# wheel's (which setuptools writes from the same file).
#   dist_info.py SOURCE_DIR VERSION OUT_DIR
import sys
from email.message import Message
from pathlib import Path

try:
    import tomllib
except ImportError:  # before Python 3.11
    import tomli as tomllib  # type: ignore[no-redef]


def metadata(project, version, home_page, readme):
    m = Message()
    m["Metadata-Version"] = "2.1"
    m["Name"] = project["name"]
    m["Version"] = version
    m["Summary"] = project["description"]
    if home_page:
        m["Home-page"] = home_page
    authors = ", ".join(a["name"] for a in project.get("authors", []) if "name" in a)
    if authors:
        m["Author"] = authors
    m["License"] = project["license"]["text"]
    for label, url in project.get("urls", {}).items():
        m["Project-URL"] = f"{label}, {url}"
    for c in project.get("classifiers", []):
        m["Classifier"] = c
    m["Requires-Python"] = project["requires-python"]
    for d in project.get("dependencies", []):
        m["Requires-Dist"] = d
    for extra, needs in sorted(project.get("optional-dependencies", {}).items()):
        m["Provides-Extra"] = extra
        for d in needs:
            m["Requires-Dist"] = f"{d} ; extra == '{extra}'"
    m["Description-Content-Type"] = "text/markdown"
    m.set_payload(readme)
    return m.as_string()


def main(source, version, out):
    project = tomllib.loads((Path(source) / "pyproject.toml").read_text())["project"]
    folder = Path(out) / f"{project['name']}-{version}.dist-info"
    folder.mkdir(parents=True, exist_ok=True)
    readme = (Path(source) / project["readme"]).read_text()
    home_page = project.get("urls", {}).get("Homepage")
    (folder / "METADATA").write_text(metadata(project, version, home_page, readme))
    (folder / "top_level.txt").write_text(project["name"] + "\n")
    (folder / "INSTALLER").write_text("cmake\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
