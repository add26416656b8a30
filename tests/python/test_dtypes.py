"""Element-type names, tags, numpy dtypes, and the 16-bit float conversion helpers."""

from __future__ import annotations

import numpy as np
import pytest

import tessary

# (name, tag, numpy dtype of the arrays that pass through a port)
TYPES = [
    ("bool", 0, np.bool_),
    ("u8", 1, np.uint8),
    ("i8", 2, np.int8),
    ("u64", 3, np.uint64),
    ("i32", 4, np.int32),
    ("i64", 5, np.int64),
    ("f16", 6, np.float16),
    ("bf16", 7, np.uint16),
    ("f32", 8, np.float32),
    ("f64", 9, np.float64),
    ("i4", 10, np.uint8),
    ("e8cb", 11, np.uint8),
]


@pytest.mark.parametrize("name, tag, numpy_type", TYPES)
def test_names_tags_and_numpy_dtypes(name: str, tag: int, numpy_type: type) -> None:
    assert tessary.DTYPE_NAMES[tag] == name
    assert tessary.dtype_tag(name) == tessary.dtype_tag(tag) == tag
    assert tessary.dtype_name(tag) == name
    assert tessary.numpy_dtype(name) == np.dtype(numpy_type)
    assert tessary.numpy_dtype(name).byteorder in ("<", "|", "=")
    if name not in ("bf16", "i4", "e8cb"):
        # Every other type is named by its numpy dtype too, in either byte order.
        assert tessary.dtype_tag(np.dtype(numpy_type)) == tag
        assert tessary.dtype_tag(np.dtype(numpy_type).newbyteorder(">")) == tag


def test_unknown_and_ambiguous_types() -> None:
    with pytest.raises(ValueError, match="unknown element type"):
        tessary.dtype_tag("float32")
    with pytest.raises(ValueError, match="bf16"):
        tessary.dtype_tag(np.uint16)
    with pytest.raises(ValueError, match="no Tessary element type"):
        tessary.dtype_tag(np.complex64)
    with pytest.raises(ValueError):
        tessary.dtype_tag(256)
    assert tessary.dtype_name(42) == "dtype(42)"
    assert tessary.numpy_dtype(42) == np.uint8


def f32(bits: int) -> np.float32:
    return np.array([bits], np.uint32).view(np.float32)[0]


# float32 value -> binary16 bits as the engine stores them.
F16_CASES = [
    (65504.0, 0x7BFF),  # the largest finite value
    (65519.99, 0x7BFF),
    (65520.0, 0x7C00),  # rounds up to infinity
    (1e10, 0x7C00),
    (-1e10, 0xFC00),
    (2.0**-25, 0x0001),  # half the smallest subnormal rounds up
    (2.0**-26, 0x0000),
    (-(2.0**-26), 0x8000),
    (-0.0, 0x8000),
    (2.0**-14, 0x0400),  # the smallest normal
    (2.0**-14 - 2.0**-25, 0x0400),  # a subnormal halfway case carries into the normals
    (1.00048828125, 0x3C01),  # halfway between 1 and the next: away from zero
    (-1.00048828125, 0xBC01),
    (1.0009765625 + 2.0**-11, 0x3C02),  # halfway above an odd mantissa: away from zero as well
    (np.inf, 0x7C00),
    (-np.inf, 0xFC00),
    (f32(0x7FC00000), 0x7E00),  # NaNs become the quiet NaN of their sign
    (f32(0x7F800001), 0x7E00),
    (f32(0xFFFFFFFF), 0xFE00),
]


def test_to_f16_cases() -> None:
    values = np.array([v for v, _ in F16_CASES], np.float32)
    got = tessary.to_f16(values)
    assert got.dtype == np.float16
    assert [hex(b) for b in got.view(np.uint16)] == [hex(b) for _, b in F16_CASES]


def test_to_f16_agrees_with_numpy_off_ties_and_reads_back_exactly() -> None:
    # Every binary16 value converts back to itself (NaNs to the quiet NaN).
    every = np.arange(1 << 16, dtype=np.uint16)
    halves = every.view(np.float16)
    back = tessary.to_f16(halves.astype(np.float32)).view(np.uint16)
    nan = np.isnan(halves)
    assert (back[~nan] == every[~nan]).all()
    assert set(back[nan].tolist()) == {0x7E00, 0xFE00}
    # Off the halfway points, rounding to nearest is unambiguous, so numpy's
    # conversion is an independent oracle.
    rng = np.random.default_rng(11)
    bits = rng.integers(0, 1 << 32, size=200_000, dtype=np.uint64).astype(np.uint32)
    values = bits.view(np.float32)
    values = values[~np.isnan(values)]
    exact = values.astype(np.float64)
    lower = values.astype(np.float16)
    below = np.nextafter(lower, np.float16(-np.inf)).astype(np.float64)
    above = np.nextafter(lower, np.float16(np.inf)).astype(np.float64)
    low = lower.astype(np.float64)
    with np.errstate(invalid="ignore"):
        tie = (np.abs(exact - (low + below) / 2) == 0) | (np.abs(exact - (low + above) / 2) == 0)
    keep = ~tie & np.isfinite(low)
    assert keep.sum() > 100_000
    assert (tessary.to_f16(values[keep]).view(np.uint16) == lower[keep].view(np.uint16)).all()


def test_bf16_helpers() -> None:
    # Truncation, not rounding: 1.99999988 (0x3FFFFFFF) becomes 1.9921875.
    assert tessary.to_bf16(np.array([f32(0x3FFFFFFF)])).tolist() == [0x3FFF]
    assert tessary.to_bf16([1.0, -2.0, 0.0, -0.0, np.inf]).tolist() == [0x3F80, 0xC000, 0, 0x8000, 0x7F80]
    assert tessary.to_bf16(np.float64(1 + 2.0**-30)).tolist() == 0x3F80  # first rounded to float32
    every = np.arange(1 << 16, dtype=np.uint16)
    wide = tessary.from_bf16(every)
    assert wide.dtype == np.float32
    assert (wide.view(np.uint32) == every.astype(np.uint32) << 16).all()
    assert (tessary.to_bf16(wide) == every).all()
    assert tessary.from_bf16(np.array([[0x4049]], np.uint16)).shape == (1, 1)
    with pytest.raises(ValueError, match="bit patterns"):
        tessary.from_bf16(np.array([1.0]))
