"""tessary.Builder: the source-builder functions from Python."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import numpy as np
import pytest

import tessary
from conftest import TWO_LAYER, W, two_layer_reference


def build_two_layer(b: tessary.Builder, w: object = W) -> None:
    b.input("x", [1, 4])
    b.const("w", w)
    b.op("h", "matmul", "x", "w")
    b.op("r", "relu", "h", shape=[1, 2])
    b.op("s", "reduce_sum", "r")
    b.output("s")


def run1(archive: bytes, x: np.ndarray) -> dict[str, np.ndarray]:
    with tessary.Session(archive) as s:
        return s.run(x)


def test_builds_the_two_layer_block() -> None:
    with tessary.Builder() as b:
        build_two_layer(b)
        archive = b.compile()
    x = np.array([[1, 2, 3, 4]], np.float32)
    out = run1(archive, x)
    # reduce_sum without attributes sums over every axis and keeps none.
    assert out["s"].shape == () and out["s"].tolist() == 22.0
    with tessary.Session(archive) as s:
        assert [p.name for p in s.inputs] == ["x"] and s.inputs[0].shape == (1, 4)
    rng = np.random.default_rng(7)
    for _ in range(5):
        x = rng.normal(size=(1, 4)).astype(np.float32)
        got = run1(archive, x)["s"].reshape(-1)[0]
        assert got == pytest.approx(two_layer_reference(x)[0, 0], rel=1e-6, abs=1e-6)


def test_symbols_and_constants_from_lists_and_arrays() -> None:
    with tessary.Builder() as b:
        assert b.input("x", [1, 4]) == 0
        assert b.input("x", [1, 4]) == 0  # the same name, the same symbol
        assert b.const("w", W.tolist()) == 1  # a list is f32
        assert b.op("h", "matmul", "x", "w") == 2
        assert b.output("h") == 2
    # A float64 array converted by dtype=, and a flat array given a shape.
    for kwargs in ({"w": W.astype(np.float64)}, {"w": W.reshape(-1)}):
        with tessary.Builder() as b:
            b.input("x", [1, 4])
            if kwargs["w"].dtype == np.float64:
                b.const("w", kwargs["w"], dtype="f32")
            else:
                b.const("w", kwargs["w"], shape=[4, 2])
            b.op("h", "matmul", "x", "w")
            b.output("h")
            out = run1(b.compile(), np.array([[1, 2, 3, 4]], np.float32))
        assert out["h"].tolist() == [[8.0, 14.0]]


def test_outputs_with_aliases_name_their_ports() -> None:
    with tessary.Builder() as b:
        b.input("x", [3])
        b.op("y", "relu", "x")
        b.output("y", alias="positive")
        b.output("y", alias="")
        b.output("x")
        archive = b.compile()
    with tessary.Session(archive) as s:
        assert [p.name for p in s.outputs] == ["positive", "", "x"]
        out = s.execute(np.array([-1, 0, 2], np.float32))
    assert [o.tolist() for o in out] == [[0, 0, 2], [0, 0, 2], [-1, 0, 2]]


def test_the_builder_is_extended_and_compiled_again() -> None:
    with tessary.Builder() as b:
        b.input("x", [2])
        b.op("y", "neg", "x")
        b.output("y")
        first = b.compile()
        assert b.compile() == first
        b.op("z", "abs", "y")
        b.output("z")
        second = b.compile()
    assert first != second
    with tessary.Session(second) as s:
        out = s.run(np.array([3, -4], np.float32))
    assert {k: v.tolist() for k, v in out.items()} == {"y": [-3, 4], "z": [3, 4]}


def test_same_archive_as_text() -> None:
    # The builder and the text frontend meet at the same compiler: the text
    # version of the block compiles to an archive that runs identically.
    x = np.array([[-1, 0.5, 2, 7]], np.float32)
    with tessary.Builder() as b:
        build_two_layer(b)
        built = run1(b.compile(), x)["s"]
    text = run1(tessary.compile(TWO_LAYER), x)["s"]  # shape [1, 1]: keepdims
    assert built.reshape(-1).tobytes() == text.reshape(-1).tobytes()


# (call, code, message): every refusal surfaces as CompileError with the
# library's record (line and column 0, no fragment).
REFUSALS = [
    (lambda b: b.input("x", [4], dtype="f64"), 11, "dtype unsupported"),
    (lambda b: b.input("x", [4], dtype=12), 11, "dtype unsupported"),
    (lambda b: b.const("w", np.zeros(4, np.float64)), 11, "dtype unsupported"),
    (lambda b: b.const_file("w", "w.bin", [4], "00" * 32, dtype="f64"), 11, "dtype unsupported"),
    (lambda b: b.input("x", []), 5, "shape missing"),
    (lambda b: b.input("x", [1] * 9), 5, "shape bad"),
    (lambda b: b.const("w", np.float32(1.5)), 5, "shape missing"),
    (lambda b: b.op("y", "Relu", "x"), 3, "source op unknown"),
    (lambda b: b.op("y", "relu", "x", shape=[1] * 9), 5, "shape bad"),
    (lambda b: b.input(b"\xff", [4]), 10, "string utf8"),
    (lambda b: b.op("y", "relu", "x\ud800"), 10, "string utf8"),
    (lambda b: b.output("y", alias=b"\xc3"), 10, "string utf8"),
]


@pytest.mark.parametrize("call, code, message", REFUSALS)
def test_refused_calls(call: Callable[[tessary.Builder], int], code: int, message: str) -> None:
    with tessary.Builder() as b:
        with pytest.raises(tessary.CompileError) as info:
            call(b)
        e = info.value
        assert (e.code, e.message, e.line, e.column, e.rejected) == (code, message, 0, 0, None)
        # A refused call adds no statement: the builder still compiles the
        # (empty) program.
        assert b.compile()[:4] == b"TESS"


# (build, code, message): errors found when the program is compiled.
COMPILE_ERRORS = [
    (lambda b: (b.input("x", [4]), b.op("y", "relu", "q"), b.output("y")), 2, "op: unresolved input"),
    (lambda b: (b.input("x", [4]), b.input("x", [4]), b.op("y", "relu", "x"), b.output("y")), 2,
     "source: duplicate name"),
    (lambda b: (b.input("x", [4]), b.const("w", np.ones(3, np.float32), shape=[4]), b.op("y", "add", "x", "w"),
                b.output("y")), 5, "const: value count mismatch"),
    (lambda b: (b.input("x", [2, 3]), b.op("y", "transpose", "x"), b.output("y")), 12, "source builder compile"),
]


@pytest.mark.parametrize("build, code, message", COMPILE_ERRORS)
def test_compile_errors(build: Callable[[tessary.Builder], object], code: int, message: str) -> None:
    with tessary.Builder() as b:
        build(b)
        with pytest.raises(tessary.CompileError) as info:
            b.compile()
    e = info.value
    assert (e.code, e.message, e.line, e.column, e.rejected) == (code, message, 0, 0, None)



def test_bad_arguments_are_refused_before_the_library() -> None:
    with tessary.Builder() as b:
        with pytest.raises(ValueError, match="dimension"):
            b.input("x", [2, -1])
        with pytest.raises(ValueError, match="unknown element type"):
            b.input("x", [2], dtype="float")
        with pytest.raises(ValueError, match="bf16"):
            b.const("w", np.zeros(2, np.uint16))
        with pytest.raises(ValueError, match="digest"):
            b.const_file("w", "w.bin", [2], "abc")
    b.close()
    b.close()
    with pytest.raises(ValueError, match="closed"):
        b.input("x", [2])


def test_constants_from_files(tmp_path: Path, blake3: Callable[[Path], str], monkeypatch: pytest.MonkeyPatch) -> None:
    values = W.reshape(-1)
    blob = np.concatenate([np.full(3, 9.0, np.float32), values]).astype("<f4").tobytes()
    (tmp_path / "weights.bin").write_bytes(blob)
    (tmp_path / "w.bin").write_bytes(values.astype("<f4").tobytes())
    digest = blake3(tmp_path / "w.bin")  # of exactly the bytes read: offset 12, 32 bytes
    x = np.array([[1, 2, 3, 4]], np.float32)

    def build(path: object, digest: object, **kw: object) -> bytes:
        with tessary.Builder() as b:
            b.input("x", [1, 4])
            b.const_file("w", path, [4, 2], digest, **kw)
            b.op("h", "matmul", "x", "w")
            b.output("h")
            return b.compile()

    # An absolute path, the digest as hex and as bytes, the length by default.
    assert run1(build(tmp_path / "weights.bin", digest, offset=12), x)["h"].tolist() == [[8, 14]]
    assert run1(build(str(tmp_path / "weights.bin"), bytes.fromhex(digest), offset=12, length=32), x)["h"].tolist() \
        == [[8, 14]]
    # A relative path resolves against TESSARY_EXTERNAL_TENSOR_ROOT.
    monkeypatch.setenv("TESSARY_EXTERNAL_TENSOR_ROOT", str(tmp_path))
    assert run1(build("w.bin", digest), x)["h"].tolist() == [[8, 14]]
    # The wrong bytes are refused by their digest, a missing file too.
    for path, kw in (("weights.bin", {"offset": 8}), ("absent.bin", {})):
        with pytest.raises(tessary.CompileError) as info:
            build(path, digest, **kw)
        assert info.value.code == 6 and info.value.message.startswith("external const")
