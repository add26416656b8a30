"""python -m tessary run, against the tessary tool's run."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tessary
from conftest import TWO_LAYER

TWO_LAYER_REPORT = """{path}  (compiled from text, 3 kernel calls)

inputs
  x  f32[1, 4]  values

outputs
  s  f32[1, 1]
          0
    [0]  22
"""


def python_run(*args: str, cwd: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tessary", "run", *args], capture_output=True, text=True, cwd=cwd)


def tool_run(*args: str, cwd: Path | None = None) -> subprocess.CompletedProcess:
    tool = os.environ.get("TESSARY_TOOL")
    if not tool:
        pytest.fail("TESSARY_TOOL is not set: run these tests through ctest")
    return subprocess.run([tool, "run", *args], capture_output=True, text=True, cwd=cwd)


@pytest.fixture()
def programs(tmp_path: Path) -> Path:
    (tmp_path / "two_layer.tess").write_text(TWO_LAYER)
    (tmp_path / "two_layer.tsa").write_bytes(tessary.compile(TWO_LAYER))
    (tmp_path / "wide.tess").write_text("input x: f32[3, 20, 10]\nlet y = neg(x)\nlet z = relu(x)\noutput y\noutput z\n")
    (tmp_path / "broken.tess").write_text("input x: f32[4]\nlet y = relu(x)\nlet z = \trelu6(y)\noutput z\n")
    (tmp_path / "conv.tess").write_text(
        "input x: f32[1, 1, 3, 3]\ninput w: f32[1, 1, 2, 2]\nlet y: f32[1, 1, 2, 2] = conv2d(x, w)\noutput y\n")
    np.save(tmp_path / "x64.npy", np.arange(600.0).reshape(600) - 300)  # float64, flat: converted and reshaped
    np.save(tmp_path / "x.npy", np.array([[1, 2, 3, 4]], np.float32))
    (tmp_path / "x.bin").write_bytes(np.array([4, 3, 2, 1], "<f4").tobytes())
    return tmp_path


def test_the_worked_example(programs: Path) -> None:
    r = python_run("two_layer.tess", "--input", "x=1,2,3,4", cwd=programs)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == TWO_LAYER_REPORT.format(path="two_layer.tess")


# Invocations whose output and exit status must equal the tool's, byte for byte.
SAME_AS_TOOL = [
    ["two_layer.tess", "-i", "x=1,2,3,4"],
    ["two_layer.tsa", "--input", "x=[1, 2, 3, 4]"],
    ["two_layer.tess"],  # the default fill
    ["two_layer.tess", "-i", "x=0.5"],  # one value fills the tensor
    ["two_layer.tess", "-i", "x=@x.npy"],
    ["two_layer.tess", "-i", "x=@x.bin"],
    ["wide.tess", "-i", "x=@x64.npy"],  # elided rows and columns
    ["broken.tess"],  # a diagnostic with the source line and a caret under a tab
    ["two_layer.tess", "-i", "x=1,2"],
    ["two_layer.tess", "-i", "x=1,a,3,4"],
    ["two_layer.tess", "-i", "q=1"],
    ["two_layer.tess", "-i", "x=1", "-i", "x=2"],
    ["two_layer.tess", "-i", "x"],
    ["two_layer.tess", "-i", "x=@x.bin", "-i", "x=@missing.npy"],
    ["missing.tess"],
]


@pytest.mark.parametrize("args", SAME_AS_TOOL, ids=lambda a: " ".join(a))
def test_same_report_as_the_tool(programs: Path, args: list[str]) -> None:
    ours, theirs = python_run(*args, cwd=programs), tool_run(*args, cwd=programs)
    assert (ours.returncode, ours.stdout, ours.stderr) == (theirs.returncode, theirs.stdout, theirs.stderr)


def test_save_writes_npy_files(programs: Path) -> None:
    r = python_run("wide.tess", "-i", "x=x64.npy", "--save", "out", cwd=programs)
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith("\nsaved\n  y  ->  out/y.npy\n  z  ->  out/z.npy\n")
    x = (np.arange(600.0) - 300).reshape(3, 20, 10).astype(np.float32)
    y, z = np.load(programs / "out/y.npy"), np.load(programs / "out/z.npy")
    assert y.dtype == np.float32 and y.shape == (3, 20, 10) and (y == -x).all()
    assert (z == np.maximum(x, 0)).all()
    theirs = tool_run("wide.tess", "-i", "x=@x64.npy", "--save", "tool_out", cwd=programs)
    assert theirs.returncode == 0
    for name in ("y", "z"):
        assert (programs / f"out/{name}.npy").read_bytes() == (programs / f"tool_out/{name}.npy").read_bytes()


def test_failures(programs: Path) -> None:
    r = python_run("conv.tess", cwd=programs)
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr.startswith("tessary: error: run failed") and r.stderr.count("\n") == 1
    usage = python_run(cwd=programs)
    assert usage.returncode == 2 and "PATH" in usage.stderr
