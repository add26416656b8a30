"""tessary.compile, CompileError's fields, versions, features and finding the library."""

from __future__ import annotations

import os
import pickle
import re
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import tessary
from conftest import TWO_LAYER, two_layer_reference


def test_worked_example_returns_22() -> None:
    archive = tessary.compile(TWO_LAYER)
    assert archive[:4] == b"TESS"
    with tessary.Session(archive) as s:
        out = s.run(x=np.array([[1, 2, 3, 4]], np.float32))
    assert list(out) == ["s"]
    assert out["s"].dtype == np.float32 and out["s"].shape == (1, 1)
    assert out["s"][0, 0] == 22.0
    assert out["s"][0, 0] == two_layer_reference(np.array([[1, 2, 3, 4]]))[0, 0]


def test_compile_accepts_bytes_and_is_deterministic() -> None:
    assert tessary.compile(TWO_LAYER) == tessary.compile(TWO_LAYER.encode())


# (program text, code, message, line, column, rejected fragment)
ERRORS = [
    # A parse error carries its position and the rejected fragment.
    ("input x: f32[4]\nlet y = relu(x)\nlet z = relu6(y)\noutput z\n", 3, "op: unknown op kind", 3, 1, "let"),
    ("input x: f32[4]\nlet y = relu(x) # note\noutput y\n", 1, "source: bad v2 syntax", 2, 17, "#"),
    # Errors found after parsing have no position.
    ("input x: f32[4]\nlet y = relu(q)\noutput y\n", 2, "op: unresolved input", 0, 0, None),
    ("input x: f32[4]\ninput x: f32[4]\nlet y = relu(x)\noutput y\n", 2, "source: duplicate name", 0, 0, None),
    ("input x: f32[4]\nlet y = relu(x)\noutput q\n", 2, "output: unknown/!node source", 0, 0, None),
    ("const w: f32[2] = [1, 2, 3]\ninput x: f32[2]\nlet y = add(x, w)\noutput y\n", 5, "const: value count mismatch",
     0, 0, None),
    # The compiler proper refuses a transpose whose result shape is not declared.
    ("input x: f32[2, 3]\nlet y = transpose(x)\noutput y\n", 12, "source builder compile", 0, 0, None),
]


@pytest.mark.parametrize("text, code, message, line, column, rejected", ERRORS)
def test_compile_error_fields(text: str, code: int, message: str, line: int, column: int, rejected: str) -> None:
    with pytest.raises(tessary.CompileError) as info:
        tessary.compile(text)
    e = info.value
    # Every field equals the thread's record as the C accessors report it.
    lib = tessary._library.load()
    assert e.code == lib.tessary_last_error() != 0
    assert e.message == lib.tessary_last_error_message().decode()
    assert e.line == lib.tessary_last_error_line()
    assert e.column == lib.tessary_last_error_column()
    raw = lib.tessary_last_error_rejected()
    assert e.rejected == (raw.decode() if raw is not None else None)
    assert (e.code, e.message, e.line, e.column, e.rejected) == (code, message, line, column, rejected)
    assert isinstance(e, tessary.TessaryError)
    assert e.message in str(e) and f"code {e.code}" in str(e)


def test_bytes_that_are_not_utf8_are_code_1() -> None:
    with pytest.raises(tessary.CompileError) as info:
        tessary.compile(b"input x: f32[4]\n\xff\n")
    assert (info.value.code, info.value.message, info.value.line, info.value.column, info.value.rejected) == (
        1, "source: utf8", 0, 0, None)


def test_compile_error_survives_pickling() -> None:
    with pytest.raises(tessary.CompileError) as info:
        tessary.compile("input x: f32[4]\nlet y = relu6(x)\noutput y\n")
    copy = pickle.loads(pickle.dumps(info.value))
    assert (copy.code, copy.message, copy.line, copy.column, copy.rejected) == (
        info.value.code, info.value.message, info.value.line, info.value.column, info.value.rejected)


def test_each_thread_reads_its_own_error() -> None:
    # Thread i puts its mistake on line i + 2; the record is per thread, so
    # every thread must see its own line however the calls interleave.
    results: dict[int, list[int]] = {}
    barrier = threading.Barrier(4)

    def work(i: int) -> None:
        text = "input x: f32[4]\n" + "let a = relu(x)\n" * i + "let z = relu6(x)\noutput z\n"
        barrier.wait()
        lines = []
        for _ in range(50):
            try:
                tessary.compile(text)
            except tessary.CompileError as e:
                lines.append(e.line)
        results[i] = lines

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {i: [i + 2] * 50 for i in range(4)}


def test_versions_and_features(source_dir: Path) -> None:
    assert tessary.abi_version() == 1
    assert tessary.archive_format_version() == 4
    assert tessary.feature_supported("session") is True
    assert tessary.feature_supported("Session") is False
    assert tessary.feature_supported("") is False
    with pytest.raises(tessary.CompileError) as info:
        tessary.feature_supported(b"\xff")
    assert (info.value.code, info.value.message) == (10, "string utf8")
    # The package's version is the project's and the header's.
    assert tessary.__version__ == os.environ["TESSARY_PROJECT_VERSION"]
    header = (source_dir / "include/tessary/tessary.h").read_text()
    assert re.search(r'^#define TESSARY_VERSION_STRING "([^"]*)"$', header, re.M).group(1) == tessary.__version__


def test_library_lookup_honours_tessary_library(tmp_path: Path) -> None:
    script = "import tessary\ntry:\n    tessary.abi_version()\nexcept OSError as e:\n    print(e)\n"
    env = dict(os.environ, TESSARY_LIBRARY=str(tmp_path / "missing.so"))
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    # Only the named file is tried, and the message says so.
    assert "TESSARY_LIBRARY" in out.stdout and f"{tmp_path / 'missing.so'} (no such file)" in out.stdout
    assert out.stdout.count("\n  ") == 1
    assert tessary.library_path() == os.path.abspath(os.environ["TESSARY_LIBRARY"])
