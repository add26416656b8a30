"""tessary.Session: ports, runs with numpy arrays, element types, errors, memo and threads."""

from __future__ import annotations

import ctypes
import threading
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import tessary
from conftest import TWO_LAYER, two_layer_reference

X = np.array([[1, 2, 3, 4]], np.float32)


@pytest.fixture()
def session() -> Any:
    with tessary.Session(tessary.compile(TWO_LAYER)) as s:
        yield s


def test_ports_and_metadata(session: tessary.Session) -> None:
    archive = tessary.compile(TWO_LAYER)
    (x,) = session.inputs
    (s,) = session.outputs
    assert (x.index, x.name, x.dtype, x.tag, x.shape, x.size, x.nbytes) == (0, "x", "f32", 8, (1, 4), 4, 16)
    assert (s.index, s.name, s.dtype, s.tag, s.shape, s.nbytes) == (0, "s", "f32", 8, (1, 1), 4)
    assert x.numpy_dtype == np.float32
    assert session.kernel_count == 3
    assert session.fingerprint == archive[-32:]
    assert "x: f32[1, 4]" in repr(session) and "s: f32[1, 1]" in repr(session)


def test_inputs_by_position_name_or_mapping(session: tessary.Session) -> None:
    for out in (session.run(X), session.run(x=X), session.run({"x": X}), session.run([[1, 2, 3, 4]])):
        assert list(out) == ["s"] and out["s"].tolist() == [[22.0]]


def test_outputs_in_output_order_and_fresh_each_run() -> None:
    text = "input x: f32[3]\nlet a = neg(x)\nlet b = abs(x)\nlet c = relu(x)\noutput c\noutput a\noutput b\n"
    with tessary.Session(tessary.compile(text)) as s:
        x = np.array([-2, 0.5, 3], np.float32)
        out = s.run(x)
        assert list(out) == ["c", "a", "b"]
        assert [out[k].tolist() for k in out] == [[0, 0.5, 3], [2, -0.5, -3], [2, 0.5, 3]]
        out["c"][:] = 99  # the caller owns the arrays
        assert s.run(x)["c"].tolist() == [0, 0.5, 3]


class ExecuteSpy:
    """Stands in for tessary_session_execute to see whether a run reached the library."""

    def __init__(self, real: Any):
        self.real = real
        self.calls = 0

    def __call__(self, *args: Any) -> int:
        self.calls += 1
        return self.real(*args)


@pytest.fixture()
def execute_spy(monkeypatch: pytest.MonkeyPatch) -> ExecuteSpy:
    lib = tessary._library.load()
    spy = ExecuteSpy(lib.tessary_session_execute)
    monkeypatch.setattr(lib, "tessary_session_execute", spy)
    return spy


MISMATCHES = [
    ((X.astype(np.float64),), {}, r"input 'x' is f32 and takes numpy float32, got float64"),
    ((X.reshape(4),), {}, r"input 'x' has shape \(1, 4\), got an array of shape \(4,\)"),
    ((np.zeros((1, 5), np.float32),), {}, r"input 'x' has shape \(1, 4\)"),
    ((), {}, r"input 'x' \(x: f32\[1, 4\]\) is missing"),
    ((), {"y": X}, r"no input named 'y' \(inputs: 'x'\)"),
    ((X,), {"x": X}, r"input 'x' is given twice"),
    ((X, X), {}, r"1 input\(s\), got 2 positional"),
    ((["a", "b", "c", "d"],), {}, r"input 'x': cannot convert"),
]


@pytest.mark.parametrize("args, kwargs, pattern", MISMATCHES)
def test_mismatches_raise_before_anything_runs(
    session: tessary.Session, execute_spy: ExecuteSpy, args: tuple, kwargs: dict, pattern: str
) -> None:
    with pytest.raises(ValueError, match=pattern):
        session.run(*args, **kwargs)
    assert execute_spy.calls == 0
    assert session.run(X)["s"].tolist() == [[22.0]]
    assert execute_spy.calls == 1


def test_failed_run_raises_execution_error() -> None:
    # conv2d compiles but has no CPU kernel yet, so every run fails.
    text = "input x: f32[1, 1, 3, 3]\ninput w: f32[1, 1, 2, 2]\nlet y: f32[1, 1, 2, 2] = conv2d(x, w)\noutput y\n"
    with tessary.Session(tessary.compile(text)) as s:
        x, w = np.ones((1, 1, 3, 3), np.float32), np.ones((1, 1, 2, 2), np.float32)
        for _ in range(2):  # a failure is not remembered as a result
            with pytest.raises(tessary.ExecutionError, match="run failed"):
                s.run(x, w)
        assert s.kernel_count == 1


@pytest.mark.parametrize("data", [b"", b"TESS", b"not an archive at all", b"\0" * 100])
def test_bad_archives_raise_load_error(data: bytes) -> None:
    with pytest.raises(tessary.LoadError):
        tessary.Session(data)


def test_damaged_archive_is_refused() -> None:
    archive = bytearray(tessary.compile(TWO_LAYER))
    tessary.Session(bytes(archive)).close()
    archive[len(archive) // 2] ^= 1  # the digest no longer matches
    with pytest.raises(tessary.LoadError):
        tessary.Session(archive)
    with pytest.raises(tessary.LoadError):
        tessary.Session(memoryview(archive)[:-1])


def test_close_and_context_management() -> None:
    archive = tessary.compile(TWO_LAYER)
    s = tessary.Session(np.frombuffer(archive, np.uint8))
    handle = s.handle
    assert handle >= 0 and not s.closed
    s.close()
    s.close()
    assert s.closed and s.handle == -1 and "closed" in repr(s)
    for use in (lambda: s.run(X), lambda: s.kernel_count, lambda: s.fingerprint, lambda: s.extensions.get("k")):
        with pytest.raises(ValueError, match="session is closed"):
            use()
    # The library's handle is really gone.
    assert tessary._library.load().tessary_session_kernel_count(handle) == -1
    with tessary.Session(archive) as t:
        inner = t.handle
    assert t.closed and tessary._library.load().tessary_session_kernel_count(inner) == -1
    # A session dropped without close() is closed by the garbage collector.
    u = tessary.Session(archive)
    dropped = u.handle
    del u
    assert tessary._library.load().tessary_session_kernel_count(dropped) == -1


def test_from_file_reads_archives_and_text(tmp_path: Path) -> None:
    (tmp_path / "p.tess").write_text(TWO_LAYER)
    (tmp_path / "p.tsa").write_bytes(tessary.compile(TWO_LAYER))
    for name in ("p.tess", "p.tsa"):
        with tessary.Session.from_file(tmp_path / name) as s:
            assert s.run(X)["s"].tolist() == [[22.0]]
    (tmp_path / "bad.tess").write_text("input x: f32[4]\nlet y = nope(x)\noutput y\n")
    with pytest.raises(tessary.CompileError):
        tessary.Session.from_file(tmp_path / "bad.tess")


def test_duplicate_output_names_need_execute() -> None:
    with tessary.Session(tessary.compile("input x: f32[2]\nlet y = neg(x)\noutput y\noutput y\n")) as s:
        with pytest.raises(ValueError, match="two outputs are named 'y'"):
            s.run(np.ones(2, np.float32))
        assert [o.tolist() for o in s.execute(np.ones(2, np.float32))] == [[-1, -1], [-1, -1]]


def test_extensions(archives: Path) -> None:
    with tessary.Session.from_file(archives / "dtypes.tsa") as s:
        assert s.extensions["model"] == b"tiny"  # the first of two equal keys
        assert s.extensions[b"model"] == b"tiny"
        assert s.extensions[""] == b"\x01"
        assert "model" in s.extensions and "absent" not in s.extensions and 3 not in s.extensions
        assert s.extensions.get("absent") is None and s.extensions.get("absent", b"-") == b"-"
        with pytest.raises(KeyError):
            s.extensions["mode"]
    with tessary.Session(tessary.compile(TWO_LAYER)) as s:
        assert "model" not in s.extensions


# ---- element types -------------------------------------------------------------

SAMPLES = {
    "bool": np.array([[True, False, True], [False, False, True]]),
    "u8": np.array([[0, 1, 255], [7, 128, 9]], np.uint8),
    "i8": np.array([[-128, -1, 0], [1, 127, 5]], np.int8),
    "u64": np.array([[0, 1, 2**64 - 1], [2**63, 5, 6]], np.uint64),
    "i32": np.array([[-(2**31), -1, 0], [1, 2**31 - 1, 3]], np.int32),
    "i64": np.array([[-(2**63), -1, 0], [1, 2**63 - 1, 3]], np.int64),
    "f16": np.array([[0.5, -2, 65504], [6e-8, -0.0, np.inf]], np.float16),
    "bf16": np.array([[0x3F80, 0xBF80, 0x7F80], [0x0001, 0x8000, 0x4049]], np.uint16),
    "f32": np.array([[1.5, -2.25, 3.4e38], [1e-45, -0.0, np.nan]], np.float32),
    "f64": np.array([[1e300, -2.5, 5e-324], [0.1, -0.0, np.inf]], np.float64),
    "i4": np.array([[0x7F, 0x80, 0x0F], [0xF0, 0x01, 0x88]], np.uint8),  # two nibbles a byte, as stored
    "e8cb": np.array([[0, 255, 1], [2, 128, 4]], np.uint8),
}


def test_every_type_round_trips(archives: Path) -> None:
    # dtypes.tsa gives back in_T of shape [2, 3] as out_T of shape [3, 2].
    with tessary.Session.from_file(archives / "dtypes.tsa") as s:
        assert [p.dtype for p in s.inputs] == list(SAMPLES)
        assert [p.tag for p in s.inputs] == [tessary.dtype_tag(name) for name in SAMPLES]
        by_name = {p.name: p for p in s.inputs}
        out = s.run(**{f"in_{name}": array for name, array in SAMPLES.items()})
    assert list(out) == [f"out_{name}" for name in SAMPLES]
    for name, array in SAMPLES.items():
        got = out[f"out_{name}"]
        assert by_name[f"in_{name}"].numpy_dtype == tessary.numpy_dtype(name) == got.dtype
        assert got.shape == (3, 2)
        assert got.tobytes() == array.tobytes(), name  # bit for bit, NaN and -0 included
    assert out["out_f16"].dtype == np.float16 and out["out_bf16"].dtype == np.uint16
    assert out["out_i4"].dtype == out["out_e8cb"].dtype == np.uint8


def test_values_without_dtype_are_converted_and_bf16_wants_bits(archives: Path) -> None:
    with tessary.Session.from_file(archives / "dtypes.tsa") as s:
        inputs = {f"in_{name}": array for name, array in SAMPLES.items()}
        inputs["in_f16"] = [[0.5, -2, 1], [2, 3, 4]]
        inputs["in_bf16"] = [[1.0, -1.0, 1.99999988], [0, 2, 3]]
        out = s.run(**inputs)
        assert out["out_f16"].reshape(-1).tolist() == [0.5, -2, 1, 2, 3, 4]
        assert out["out_bf16"].reshape(-1).tolist() == [0x3F80, 0xBF80, 0x3FFF, 0, 0x4000, 0x4040]
        inputs["in_bf16"] = SAMPLES["bf16"].astype(np.float32)
        with pytest.raises(ValueError, match=r"input 'in_bf16' is bf16 and takes numpy uint16.*to_bf16"):
            s.run(**inputs)
        inputs["in_bf16"] = SAMPLES["bf16"]
        inputs["in_f16"] = SAMPLES["f16"].astype(np.float32)
        with pytest.raises(ValueError, match=r"input 'in_f16' is f16 and takes numpy float16, got float32"):
            s.run(**inputs)


def test_f16_and_bf16_arithmetic_matches_the_conversion_helpers(archives: Path) -> None:
    # half_add.tsa adds in f32 and stores f16 / bf16; the helpers convert the
    # way the engine stores, so they predict every bit. The first pairs are
    # exact halfway cases, where the engine's rounding (ties away from zero)
    # differs from numpy's (ties to even).
    ties_a = np.array([1.0, -1.0, 2048.0, 0.5], np.float16)
    ties_b = np.array([2.0**-11, -(2.0**-11), 1.0, 2.0**-12], np.float16)
    rng = np.random.default_rng(3)
    a = np.concatenate([ties_a, rng.normal(scale=100, size=12).astype(np.float16)])
    b = np.concatenate([ties_b, rng.normal(scale=100, size=12).astype(np.float16)])
    c = tessary.to_bf16(rng.normal(scale=10, size=16))
    d = tessary.to_bf16(rng.normal(scale=10, size=16))
    with tessary.Session.from_file(archives / "half_add.tsa") as s:
        out = s.run(a=a, b=b, c=c, d=d)
    f16_sum = a.astype(np.float32) + b.astype(np.float32)
    assert out["f16_sum"].dtype == np.float16
    assert out["f16_sum"].view(np.uint16).tolist() == tessary.to_f16(f16_sum).view(np.uint16).tolist()
    assert out["f16_sum"][:4].tolist() == [1.0009765625, -1.0009765625, 2050.0, 0.50048828125]
    assert (f16_sum[:4].astype(np.float16) != out["f16_sum"][:4]).all()  # numpy would round to even
    bf16_sum = tessary.from_bf16(c) + tessary.from_bf16(d)
    assert out["bf16_sum"].dtype == np.uint16
    assert out["bf16_sum"].tolist() == tessary.to_bf16(bf16_sum).tolist()


# ---- result memo -----------------------------------------------------------------


def test_repeated_runs_are_answered_alike(session: tessary.Session) -> None:
    # The C interface has no counter of kernel runs, so whether the memo
    # answered is not visible here (the library's own tests count kernels).
    # What is visible: a repeated run gives the same bytes into fresh
    # buffers, and the memo never serves a stale answer for other inputs.
    xs = [X, X * 2, X, np.array([[-1, -2, -3, -4]], np.float32), X * 2]
    first = {i: session.run(x)["s"] for i, x in enumerate(xs)}
    for i, x in enumerate(xs):
        assert first[i][0, 0] == two_layer_reference(x)[0, 0]
    again = [session.run(x)["s"] for x in xs]
    assert [a.tobytes() for a in again] == [first[i].tobytes() for i in range(len(xs))]
    assert len({id(a) for a in again}) == len(xs)


def test_output_buffers_are_filled_on_memo_hits(session: tessary.Session) -> None:
    # Drive the C call directly with poisoned output buffers: the repeated
    # run must still write every output byte.
    lib = tessary._library.load()
    x = np.ascontiguousarray(X)
    for _ in range(3):
        out = np.full((1, 1), np.nan, np.float32)
        ins = (ctypes.c_void_p * 1)(x.ctypes.data)
        lens = (ctypes.c_size_t * 1)(x.nbytes)
        outs = (ctypes.c_void_p * 1)(out.ctypes.data)
        caps = (ctypes.c_size_t * 1)(out.nbytes)
        assert lib.tessary_session_execute(session.handle, ins, lens, 1, outs, caps, 1) == 0
        assert out.tolist() == [[22.0]]


# ---- threads -------------------------------------------------------------------------


def test_threads_each_running_their_own_session() -> None:
    # Every thread compiles its own program (a different constant scale),
    # loads it and runs it with its own inputs; the library serialises the
    # runs, and every thread must get exactly its own results.
    n_threads, n_runs = 4, 40
    errors: list[BaseException] = []
    barrier = threading.Barrier(n_threads)

    def work(k: int) -> None:
        try:
            text = TWO_LAYER.replace("[0.5, -1, 2, 0, 1.5, 1, -0.25, 3]", f"[{k + 1}, 0, 0, {k + 1}, 0, 0, 0, 0]")
            with tessary.Session(tessary.compile(text)) as s:
                barrier.wait()
                for r in range(n_runs):
                    x = np.array([[r, k, 1, 2]], np.float32)
                    got = s.run(x)["s"][0, 0]
                    want = (k + 1) * (r + k)  # relu(x0 * (k+1)) + relu(x1 * (k+1))
                    assert got == want, (k, r, got, want)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(n_threads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
