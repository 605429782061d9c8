# The extension under the velm package (internal: use velm's functions).
from typing import Any, Optional, Sequence, Tuple

import numpy as np

InfoTuple = Tuple[str, int, int, int, int, int, int, Tuple[Tuple[int, int, int], Tuple[int, int, int]], int, int]

DEFAULT_MAX_PIXELS: int
ERR_NOT_RECOGNISED: int
ERR_OUT_OF_MEMORY: int
ERR_OPEN_FAILED: int
ERR_READ_FAILED: int
ERR_CREATE_FAILED: int
ERR_PIXEL_LIMIT: int
ERR_INVALID_ARGUMENT: int
ERR_BUFFER_TOO_SMALL: int
ERR_NOT_BILEVEL: int
ERR_NO_SUCH_PAGE: int

# Options: the host's ranges (velm/options.h), defaults and "not given" markers.
OPTION_THRESHOLD: int
OPTION_RESOLUTION: int
OPTION_LONG_HEADER_RESOLUTION: int
OPTION_ORIENTATION: int
OPTION_PAGE: int
OPTION_MAX_PIXELS: int
THRESHOLD_NOT_GIVEN: int
PAGE_NOT_GIVEN: int
RESOLUTION_NOT_GIVEN: int
ORIENTATION_NOT_GIVEN: int
DEFAULT_RESOLUTION: int
DEFAULT_ORIENTATION: int
MIN_RESOLUTION: int
MAX_RESOLUTION: int
MIN_ORIENTATION: int
MAX_ORIENTATION: int
def option_bounds(option: int) -> Tuple[int, int]: ...
def check_option(option: int, value: int, name: str) -> int: ...
def parse_colour(text: str) -> Tuple[int, int, int]: ...

def _set_error_factory(factory: Any) -> None: ...
def code_name(code: int) -> str: ...
def ink_bit(colour0: Tuple[int, int, int], colour1: Tuple[int, int, int]) -> int: ...
def one_colour_page(colour: Tuple[int, int, int]) -> Tuple[Tuple[int, int, int], Tuple[int, int, int]]: ...
def describe(path: Optional[bytes], data: Any, display: bytes) -> InfoTuple: ...
def recognises(data: Any) -> bool: ...
def read(path: Optional[bytes], data: Any, display: bytes, max_pixels: int,
         lenient: bool = False) -> Tuple[np.ndarray, InfoTuple, Optional[OSError], int]: ...
def two_colours(samples: np.ndarray, max_value: int) -> Tuple[Optional[np.ndarray],
                                                              Optional[Tuple[Tuple[int, int, int], Tuple[int, int, int]]],
                                                              Optional[Tuple[int, int]]]: ...
def check(path: Optional[bytes], data: Any, display: bytes, max_pixels: int) -> InfoTuple: ...
def write(path: Optional[bytes], display: bytes, packed: np.ndarray, width: int, xres: int, yres: int,
          orientation: int, colours: Sequence[Sequence[int]]) -> Optional[bytes]: ...
def convert(input: bytes, output: bytes, to: Optional[str], in_format: Optional[str], threshold: int, page: int,
            lenient: bool, xres: int, yres: int, orientation: int, colour0: Optional[str], colour1: Optional[str],
            title: Optional[str], max_pixels: int, ocr: Optional[str], ocr_dpi: int,
            ocr_data: Optional[bytes]) -> list[str]: ...

class Reader:
    def __init__(self, path: Optional[bytes], data: Any, display: bytes, max_pixels: int) -> None: ...
    @property
    def info(self) -> InfoTuple: ...
    def next(self) -> Optional[bytes]: ...
    def close(self) -> None: ...
