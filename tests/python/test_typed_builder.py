"""tessary.Builder beyond f32: typed inputs and constants, and op attributes."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import numpy as np
import pytest

import tessary
from conftest import TWO_LAYER, W


def test_features_are_announced() -> None:
    assert tessary.feature_supported("source-builder.typed")
    assert tessary.feature_supported("source-builder.attrs")


def test_attributes_as_text_and_as_keywords_give_the_text_archive() -> None:
    text = tessary.compile(TWO_LAYER)

    def build(**kw: object) -> bytes:
        with tessary.Builder() as b:
            b.input("x", [1, 4])
            b.const("w", W)
            b.op("h", "matmul", "x", "w")
            b.op("r", "relu", "h", shape=[1, 2])
            b.op("s", "reduce_sum", "r", **kw)  # type: ignore[arg-type]
            b.output("s")
            return b.compile()

    assert build(attrs="axes=[1], keepdims=true") == text
    assert build(axes=[1], keepdims=True) == text
    assert build(attrs=b"axes=[1]", keepdims=True) == text
    assert build(axes=(1,), attrs="keepdims=true") == text
    assert build(axes=np.array([1], np.int64), keepdims=np.True_) == text


def test_f16_and_bf16_programs_run() -> None:
    x = np.array([[-2, -1.5, 0], [0.5, 1, 2.25]])
    c = np.array([[1, 1, 1], [1, -1, 0.5]])
    w = np.array([[1, 2], [0, -1], [3, 0.5]])
    r = np.maximum(x + c, 0)
    want = {"m": r * r, "l": (x < c).astype(float), "s": (r * r).sum(axis=1, keepdims=True), "p": x @ w}
    for dtype, encode, decode in (
        ("f16", lambda v: np.asarray(v, np.float16), lambda v: v.astype(np.float64)),
        ("bf16", tessary.to_bf16, lambda v: tessary.from_bf16(v).astype(np.float64)),
    ):
        with tessary.Builder() as b:
            b.input("x", [2, 3], dtype=dtype)
            b.const("c", encode(c), dtype=dtype if dtype == "bf16" else None)
            b.const("w", encode(w), dtype=dtype if dtype == "bf16" else None)
            b.op("a", "add", "x", "c")
            b.op("r", "relu", "a")
            b.op("m", "mul", "r", "r")
            b.op("l", "less", "x", "c")
            b.op("s", "reduce_sum", "m", axes=[1], keepdims=True)
            b.op("p", "matmul", "x", "w")
            for name in want:
                b.output(name)
            archive = b.compile()
        with tessary.Session(archive) as s:
            assert [p.dtype for p in s.inputs] == [dtype]
            assert [p.dtype for p in s.outputs] == [dtype] * 4
            out = s.run(encode(x))
        # Every value is exact in both formats.
        for name, value in want.items():
            assert decode(out[name]).tolist() == value.tolist(), (dtype, name)


def test_integer_constants_keep_their_dtype_and_run() -> None:
    with tessary.Builder() as b:
        b.input("a", [4, 2], dtype=np.int32)
        b.const("start", np.array([1], np.int64))
        b.const("end", np.array([3], np.int64))
        b.op("s", "slice", "a", "start", "end", shape=[2, 2])
        b.input("cache", [1, 1, 4, 2], dtype="f16")
        b.input("rows", [1, 1, 1, 2], dtype="f16")
        b.input("pos", [1], dtype="i32")
        b.op("next", "kv_cache_write", "cache", "rows", "pos", shape=[1, 1, 4, 2])
        b.output("s")
        b.output("next")
        archive = b.compile()
    a = np.arange(-4, 4, dtype=np.int32).reshape(4, 2)
    cache = np.arange(8, dtype=np.float16).reshape(1, 1, 4, 2)
    rows = np.array([[[[-1, -2]]]], np.float16)
    with tessary.Session(archive) as s:
        assert [p.dtype for p in s.inputs] == ["i32", "f16", "f16", "i32"]
        out = s.run(a, cache, rows, np.array([6], np.int32))
    assert out["s"].dtype == np.int32 and out["s"].tolist() == a[1:3].tolist()
    want = cache.copy()
    want[0, 0, 2] = rows[0, 0, 0]  # row 6 mod 4
    assert out["next"].tolist() == want.tolist()


def test_typed_programs_compile_with_their_port_types() -> None:
    # Kernels for these are still on their way; what the compiler writes is
    # visible in the ports already.
    with tessary.Builder() as b:
        b.input("data", [4, 3])
        b.input("idx", [2], dtype="i64")
        b.op("g", "gather", "data", "idx", shape=[2, 3], axis=0)
        b.const("perm", np.array([1, 0], np.int64))
        b.op("t", "transpose", "g", "perm", shape=[3, 2])
        b.input("flags", [4], dtype=bool)
        b.op("c", "cast", "flags", shape=[4], to="f16")
        b.op("i", "cast", "data", shape=[4, 3], to=np.int8)
        b.input("u", [4], dtype="u8")
        b.op("x", "xor", "u", "u")
        for name in ("t", "c", "i", "x"):
            b.output(name)
        archive = b.compile()
    with tessary.Session(archive) as s:
        assert [p.dtype for p in s.inputs] == ["f32", "i64", "bool", "u8"]
        assert [p.dtype for p in s.outputs] == ["f32", "f16", "i8", "u8"]
        assert s.outputs[0].shape == (3, 2)


def test_quantized_weights() -> None:
    k, n = 8, 3
    values = (np.arange(k * n) % 16 - 8).reshape(k, n)
    packed = tessary.pack_i4(values)
    assert packed.dtype == np.uint8 and packed.size == 12
    assert packed[0] == ((values.flat[0] & 0xF) | ((values.flat[1] & 0xF) << 4))
    # A constant weight fused at compile time: one kernel call.
    with tessary.Builder() as b:
        b.input("x", [1, k])
        b.const("w", packed, dtype="i4", shape=[k, n])
        b.const("s", np.full(n, 0.5, np.float32))
        b.const("z", np.zeros(n, np.int32))
        b.op("d", "dequantize", "w", "s", "z", shape=[k, n], axis=1, act_quant="W8A8_TOKEN_SYM")
        b.op("y", "matmul", "x", "d")
        b.output("y")
        with tessary.Session(b.compile()) as s:
            assert s.kernel_count == 1
    # A weight bound at run time declared OUTPUT_MAJOR: an i8 input.
    with tessary.Builder() as b:
        b.input("x", [1, k])
        b.input("w", [k, n], dtype="i8")
        b.const("s", np.full(n, 0.5, np.float32))
        b.const("z", np.zeros(n, np.int32))
        b.op("d", "dequantize", "w", "s", "z", shape=[k, n], attrs="axis=1", weight_layout="OUTPUT_MAJOR",
             act_quant=1)
        b.op("y", "matmul", "x", "d")
        b.output("y")
        with tessary.Session(b.compile()) as s:
            assert [p.dtype for p in s.inputs] == ["f32", "i8"]
        # Without act_quant the declaration is refused when compiling.
        b.op("d2", "dequantize", "w", "s", "z", shape=[k, n], axis=1, weight_layout=1)
        with pytest.raises(tessary.CompileError) as info:
            b.compile()
        assert (info.value.code, info.value.message) == (12, "source builder compile")
    with pytest.raises(ValueError, match="give its shape"):
        with tessary.Builder() as b:
            b.const("w", packed, dtype="i4")
    with pytest.raises(ValueError, match="-8 to 7"):
        tessary.pack_i4([8])


# (op, keywords or text, code, message, column, rejected): the library's
# record of a refused attribute, placed in the text the builder sent.
ATTRIBUTE_REFUSALS = [
    ("reduce_sum", {"attrs": "axes"}, 1, "source: bad v2 syntax", 1, "axes"),
    ("reduce_sum", {"axes": [40]}, 1, "attr: axis out of range", 1, "axes=[40]"),
    ("reduce_sum", {"attrs": "axes=[1]", "keepdims": 1}, 1, "attr: expected bool", 11, "keepdims=1"),
    ("relu", {"foo": 1}, 1, "op: unknown attr", 1, "foo=1"),
    ("relu", {"axis": 1}, 1, "op: attr not valid", 1, "axis=1"),
    ("conv2d", {"stride": 2}, 1, "attr: expected list", 1, "stride=2"),
    ("conv2d", {"k_h": 1.5}, 1, "attr: bad number", 1, "k_h=1.5"),
    ("dequantize", {"act_quant": 2}, 1, "attr: bad number", 1, "act_quant=2"),
    ("cast", {"to": "f64"}, 11, "dtype unsupported", 0, None),
]


@pytest.mark.parametrize("op, kw, code, message, column, rejected", ATTRIBUTE_REFUSALS)
def test_refused_attributes(op: str, kw: dict, code: int, message: str, column: int, rejected: str | None) -> None:
    with tessary.Builder() as b:
        with pytest.raises(tessary.CompileError) as info:
            b.op("y", op, "x", **kw)
        e = info.value
        line = 0 if code == 11 else 1
        assert (e.code, e.message, e.line, e.column, e.rejected) == (code, message, line, column, rejected)
        assert b.compile()[:4] == b"TESS"  # nothing was added


def test_keyword_values_are_checked_before_the_library() -> None:
    with tessary.Builder() as b:
        for kw, match in (
            ({"alpha": float("inf")}, "_bits"),
            ({"alpha": "big"}, "int or a float"),
            ({"axes": []}, "at least one"),
            ({"axes": [True]}, "not booleans"),
            ({"weight_layout": "COLUMNS"}, "OUTPUT_MAJOR"),
            ({"to": "float"}, "unknown element type"),
        ):
            with pytest.raises(ValueError, match=match):
                b.op("y", "gemm", "x", "x", **kw)  # type: ignore[arg-type]


def test_typed_constants_from_files(tmp_path: Path, blake3: Callable[[Path], str]) -> None:
    idx = np.array([3], np.int64)
    (tmp_path / "idx.bin").write_bytes(idx.tobytes())
    with tessary.Builder() as b:
        b.input("a", [4, 2], dtype="i32")
        b.const_file("lo", tmp_path / "idx.bin", [1], blake3(tmp_path / "idx.bin"), length=8, dtype="i64")
        b.const("hi", np.array([4], np.int64))
        b.op("s", "slice", "a", "lo", "hi", shape=[1, 2])
        b.output("s")
        archive = b.compile()
    a = np.arange(8, dtype=np.int32).reshape(4, 2)
    with tessary.Session(archive) as s:
        assert s.run(a)["s"].tolist() == [[6, 7]]
