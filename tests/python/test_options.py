# The shared option cases (tests/cases/options.tsv): the same answer for each
# option value through the tool and through Python, as through the C
# interface (tests/convert/options_test.c) and JavaScript (web/test).
import subprocess

import numpy as np
import pytest

import velm
from conftest import SOURCE_DIR

CASES = SOURCE_DIR / "tests" / "cases" / "options.tsv"
TOOL_OPTIONS = {"threshold": "--threshold", "page": "--page", "xres": "--xres", "orientation": "--orientation",
                "max_pixels": "--max-pixels", "colour0": "--colour0"}
EXIT = {"VELM_OK": 0, "VELM_ERR_INVALID_ARGUMENT": 2}


def load_cases():
    cases = []
    for line in CASES.read_text().splitlines():
        if line and not line.startswith("#"):
            option, source, value, code = line.split("\t")
            cases.append(pytest.param(option, source, value, code, id=f"{option}-{source}-{value!r}"))
    return cases


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    d = tmp_path_factory.mktemp("options")
    (d / "page.pbm").write_bytes(b"P4\n8 8\n" + bytes([0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81]))
    (d / "grey.pgm").write_bytes(b"P5\n4 1\n255\n" + bytes([0, 85, 170, 255]))
    (d / "wide.pbm").write_bytes(b"P4\n70000 1\n" + bytes([0xF0]) * 8750)
    velm.convert(d / "page.pbm", d / "page.velm")
    velm.convert(d / "page.velm", d / "page.tif")
    return d


def value_of(option, value):
    if value == "-":
        return None
    return value if option == "colour0" else int(value)


@pytest.mark.parametrize("option, source, value, code", load_cases())
def test_the_tool_gives_the_tables_answer(tool, inputs, tmp_path, option, source, value, code):
    args = [] if value == "-" else [f"{TOOL_OPTIONS[option]}={value}"]
    out = tmp_path / "out.velm"
    p = subprocess.run([tool, "encode", *args, inputs / source, out], capture_output=True, text=True)
    assert p.returncode == EXIT.get(code, 1), p.stderr
    assert out.exists() == (code == "VELM_OK")


@pytest.mark.parametrize("option, source, value, code", load_cases())
def test_python_gives_the_tables_answer(inputs, tmp_path, option, source, value, code):
    out = tmp_path / "out.velm"
    given = value_of(option, value)
    kwargs = {} if given is None else {option: given}
    if code == "VELM_OK":
        velm.convert(inputs / source, out, **kwargs)
        assert out.exists()
    else:
        with pytest.raises(velm.Error) as caught:
            velm.convert(inputs / source, out, **kwargs)
        assert caught.value.code_name == code
        # An option out of its range is a ValueError too, in the host's words.
        assert isinstance(caught.value, ValueError) == (code == "VELM_ERR_INVALID_ARGUMENT")
        assert not out.exists()
    # velm.write takes the resolution and orientation as the conversion does.
    if option in ("xres", "orientation") and given is not None:
        width = 70000 if source == "wide.pbm" else 8
        if code == "VELM_OK":
            velm.write(None, np.zeros((1, width)), **kwargs)
        else:
            with pytest.raises(velm.InvalidArgument):
                velm.write(None, np.zeros((1, width)), **kwargs)


def test_the_ranges_and_defaults_are_the_hosts():
    from velm import _velm
    assert _velm.option_bounds(_velm.OPTION_THRESHOLD) == (0, 255)
    assert _velm.option_bounds(_velm.OPTION_RESOLUTION) == (1, 65535)
    assert _velm.option_bounds(_velm.OPTION_LONG_HEADER_RESOLUTION) == (1, 2**31 - 1)
    assert _velm.option_bounds(_velm.OPTION_PAGE) == (0, 2**32 - 1)
    assert velm.DEFAULT_RESOLUTION == 200
    assert velm.info(memoryview(velm.write(None, np.zeros((1, 8))))).dpi == (200, 200)
    assert _velm.parse_colour("ff0000") == (255, 0, 0)
    with pytest.raises(velm.InvalidArgument, match="not a colour:  #ff0000"):
        _velm.parse_colour(" #ff0000")


@pytest.mark.parametrize("option, value", [("xres", 300), ("resolution", 300), ("orientation", 4),
                                           ("colour0", "#ff0000"), ("colour1", "black")])
@pytest.mark.parametrize("to", ["pbm", "png", "tiff", "pdf"])
def test_what_only_the_format_stores_is_refused_for_the_others(tool, inputs, tmp_path, option, value, to):
    # Offered by convert, these do something only in a file of the format:
    # elsewhere they are refused, not dropped.
    out = tmp_path / f"out.{to}"
    with pytest.raises(velm.InvalidArgument, match="stored only in a conversion to velm; this one writes " + to):
        velm.convert(inputs / "page.velm", out, **{option: value})
    assert not out.exists()
    flag = "--" + option.replace("_", "-")
    p = subprocess.run([tool, "convert", "--to", to, "-o", tmp_path / "o", f"{flag}={value}", inputs / "page.velm"],
                       capture_output=True, text=True)
    assert p.returncode == 2 and "stored only in a conversion to velm" in p.stderr, p.stderr
    assert not (tmp_path / "o").exists()


# The shared request cases (tests/cases/requests.tsv): each rule between a
# conversion's options, and the output's name, the same answer through the
# tool and Python, as through the C interface (tests/convert/requests_test.c).
REQUESTS = SOURCE_DIR / "tests" / "cases" / "requests.tsv"
NUMBERS = {"threshold", "page", "resolution", "xres", "yres", "orientation", "ocr_dpi", "max_pixels", "skip_text",
           "redo_ocr", "rotate_pages"}


def load_requests():
    cases = []
    for line in REQUESTS.read_text().splitlines():
        if line and not line.startswith("#"):
            source, output, options, code = line.split("\t")
            given = {} if options == "-" else dict(o.split("=", 1) for o in options.split(" "))
            given = {k: int(v) if k in NUMBERS else v for k, v in given.items()}
            cases.append(pytest.param(source, output, given, code, id=f"{source}-{output}-{options}"))
    return cases


@pytest.mark.parametrize("source, output, options, code", load_requests())
def test_python_gives_the_request_tables_answer(inputs, tmp_path, source, output, options, code):
    out = tmp_path / output
    if code == "VELM_OK":
        velm.convert(inputs / source, out, **options)
        assert out.exists()
    else:
        with pytest.raises(velm.Error) as caught:
            velm.convert(inputs / source, out, **options)
        assert caught.value.code_name == code
        assert not out.exists()
        # The same refusal, asked before any file is converted (velm.batch).
        if "to" not in options and not output.endswith((".bin", ".pgm")):
            to = {".tif": "tiff"}.get(out.suffix, out.suffix[1:])
            with pytest.raises(velm.Error) as checked:
                velm.conversion.check_options(to=to, **options)
            assert checked.value.code_name == code and str(checked.value) == str(caught.value)


@pytest.mark.parametrize("source, output, options, code", load_requests())
def test_the_tool_gives_the_request_tables_answer(tool, inputs, tmp_path, source, output, options, code):
    from velm import _velm
    flags = {python: flag for python, flag, _help in _velm.option_descriptions()}
    out = tmp_path / output
    ext = {"velm": ".velm", "pbm": ".pbm", "png": ".png", "tiff": ".tif", "pdf": ".pdf"}
    to = {v: k for k, v in ext.items()}.get(out.suffix)
    args = [f"{flags[k]}={v}" for k, v in options.items() if k != "to"]
    if "to" not in options and to:
        # The format's own extension: the batch's convert, which names it so.
        command = ["convert", "--to", to, *args, "-o", tmp_path / "o", inputs / source]
        out = tmp_path / "o" / ("page" + ext[to])
    else:
        fmt = [f"--format={options['to']}"] if "to" in options else []
        command = ["encode" if source == "page.pbm" else "decode", *fmt, *args, inputs / source, out]
    p = subprocess.run([tool, *command], capture_output=True, text=True)
    assert p.returncode == EXIT[code], p.stderr
    assert out.exists() == (code == "VELM_OK")
