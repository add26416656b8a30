"""Element types: names, tags, numpy dtypes, and the engine's 16-bit float conversions."""

from __future__ import annotations

from typing import Union

import numpy as np
import numpy.typing as npt

#: Element-type names, indexed by their tag (the number the C interface uses).
DTYPE_NAMES: tuple[str, ...] = ("bool", "u8", "i8", "u64", "i32", "i64", "f16", "bf16", "f32", "f64", "i4", "e8cb")

# numpy has no bfloat16: bf16 travels as the uint16 bit patterns. The
# sub-byte types i4 and e8cb travel as their stored bytes.
_NUMPY: dict[int, np.dtype] = {
    0: np.dtype(np.bool_),
    1: np.dtype(np.uint8),
    2: np.dtype(np.int8),
    3: np.dtype("<u8"),
    4: np.dtype("<i4"),
    5: np.dtype("<i8"),
    6: np.dtype("<f2"),
    7: np.dtype("<u2"),
    8: np.dtype("<f4"),
    9: np.dtype("<f8"),
    10: np.dtype(np.uint8),
    11: np.dtype(np.uint8),
}

# Bytes per element of a port: its element width, and 1 for the sub-byte
# types (a port of them holds one byte per element).
_PORT_WIDTH: dict[int, int] = {0: 1, 1: 1, 2: 1, 3: 8, 4: 4, 5: 8, 6: 2, 7: 2, 8: 4, 9: 8, 10: 1, 11: 1}

# The numpy dtypes that name an element type on their own (uint16 does not:
# it is also how bf16 travels).
_FROM_NUMPY: dict[np.dtype, int] = {
    np.dtype(np.bool_): 0,
    np.dtype(np.uint8): 1,
    np.dtype(np.int8): 2,
    np.dtype("<u8"): 3,
    np.dtype("<i4"): 4,
    np.dtype("<i8"): 5,
    np.dtype("<f2"): 6,
    np.dtype("<f4"): 8,
    np.dtype("<f8"): 9,
}

DTypeLike = Union[str, int, np.dtype, type]


def dtype_tag(dtype: DTypeLike) -> int:
    """The tag of an element type given by name (``"f32"``), tag (8) or numpy dtype (``numpy.float32``).

    ``numpy.uint16`` is refused: it is how bf16 values travel, and there is
    no 16-bit unsigned element type; name ``"bf16"`` instead.
    """
    if isinstance(dtype, str):
        try:
            return DTYPE_NAMES.index(dtype)
        except ValueError:
            raise ValueError(f"unknown element type {dtype!r} (known: {', '.join(DTYPE_NAMES)})") from None
    if isinstance(dtype, (int, np.integer)) and not isinstance(dtype, bool):
        tag = int(dtype)
        if not 0 <= tag <= 255:
            raise ValueError(f"an element-type tag is 0 to 255, not {tag}")
        return tag
    nd = np.dtype(dtype).newbyteorder("<")
    if nd in _FROM_NUMPY:
        return _FROM_NUMPY[nd]
    if nd == np.dtype("<u2"):
        raise ValueError("numpy uint16 is not an element type; bf16 values travel as uint16, so name dtype='bf16'")
    raise ValueError(f"numpy {np.dtype(dtype)} has no Tessary element type")


def dtype_name(dtype: DTypeLike) -> str:
    """The name of an element type (``"f32"``); unknown tags read ``"dtype(N)"``."""
    tag = dtype_tag(dtype)
    return DTYPE_NAMES[tag] if tag < len(DTYPE_NAMES) else f"dtype({tag})"


def numpy_dtype(dtype: DTypeLike) -> np.dtype:
    """The numpy dtype that holds elements of a type, little-endian.

    f16 is ``float16``; bf16 is ``uint16`` (the bit patterns, see
    :func:`to_bf16` and :func:`from_bf16`); the sub-byte types i4 and e8cb
    are ``uint8`` bytes as stored. Unknown tags are ``uint8`` bytes too.
    """
    return _NUMPY.get(dtype_tag(dtype), np.dtype(np.uint8))


def port_width(dtype: DTypeLike) -> int:
    """Bytes per element of a session port of this type (1 for sub-byte and unknown types)."""
    return _PORT_WIDTH.get(dtype_tag(dtype), 1)


def to_bf16(values: npt.ArrayLike) -> np.ndarray:
    """Float values as bf16 bit patterns (``uint16``), converted as the engine stores bf16.

    The values are first rounded to float32; the bf16 value is then the upper
    16 bits of the float32 pattern (truncation toward zero, no rounding).
    """
    bits = np.asarray(values, dtype="<f4", order="C").view("<u4")
    return (bits >> np.uint32(16)).astype("<u2")


def from_bf16(bits: npt.ArrayLike) -> np.ndarray:
    """bf16 bit patterns (``uint16``) as float32 values; exact."""
    b = np.asarray(bits)
    if b.dtype.kind not in "ui":
        raise ValueError(f"bf16 values are uint16 bit patterns, not {b.dtype}")
    return (np.asarray(b, dtype="<u4", order="C") << np.uint32(16)).view("<f4")


def to_f16(values: npt.ArrayLike) -> np.ndarray:
    """Float values as ``float16``, rounded as the engine stores f16.

    The values are first rounded to float32. The engine rounds a float32 to
    binary16 to nearest with ties away from zero (numpy's ``astype`` rounds
    ties to even, so the two differ on exact halfway values); every NaN
    becomes the quiet NaN of its sign (0x7E00 or 0xFE00). Reading f16 back
    (``astype(numpy.float32)``) is exact.
    """
    bits = np.asarray(values, dtype="<f4", order="C").view("<u4").astype(np.int64)
    sign = (bits >> 16) & 0x8000
    e = (bits >> 23) & 0xFF
    m = bits & 0x7FFFFF
    normal = (((e - 112) << 10) + ((m + 0x1000) >> 13)) & 0xFFFF  # a carry runs into the exponent
    shift = np.clip(126 - e, 14, 24)
    subnormal = ((m | 0x800000) + (np.int64(1) << (shift - 1))) >> shift
    out = np.where(
        e == 255,
        0x7C00 | np.where(m != 0, 0x200, 0),
        np.where(e >= 143, 0x7C00, np.where(e >= 113, normal, np.where(e >= 102, subnormal, 0))),
    )
    return (out | sign).astype("<u2").view("<f2")


def pack_i4(values: npt.ArrayLike) -> np.ndarray:
    """Integers from -8 to 7 as the bytes of an i4 tensor (``uint8``), in row-major order.

    Element i goes into byte i // 2, the low nibble for even i and the high
    nibble for odd i, as two's complement; an odd count leaves the last high
    nibble 0. The result is ceil(n / 2) bytes, flat.
    """
    v = np.asarray(values).reshape(-1)
    if v.dtype.kind not in "iu" or (v.size and (v.min() < -8 or v.max() > 7)):
        raise ValueError("i4 values are integers from -8 to 7")
    nibbles = (v.astype(np.int64) & 0xF).astype(np.uint8)
    if nibbles.size % 2:
        nibbles = np.append(nibbles, np.uint8(0))
    return (nibbles[0::2] | (nibbles[1::2] << np.uint8(4))).astype(np.uint8)
