"""Shared fixtures of the Python package's tests.

ctest runs these files with TESSARY_LIBRARY pointing at the library built in
the same tree, PYTHONPATH at python/, and TESSARY_ARCHIVE_WRITER at the
helper that writes archives with other element types and BLAKE3 digests.
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Callable

import numpy as np
import pytest

TWO_LAYER = """# two-layer block
input x: f32[1, 4]
const w: f32[4, 2] = [0.5, -1, 2, 0, 1.5, 1, -0.25, 3]
let h = matmul(x, w)
let r: f32[1, 2] = relu(h)
let s = reduce_sum(r, axes=[1], keepdims=true)
output s
"""

W = np.array([[0.5, -1], [2, 0], [1.5, 1], [-0.25, 3]], dtype=np.float32)


def two_layer_reference(x: np.ndarray) -> np.ndarray:
    """s = sum over columns of relu(x . w), in double precision."""
    h = x.astype(np.float64) @ W.astype(np.float64)
    return np.maximum(h, 0).sum(axis=1, keepdims=True)


def _required_env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest (or set it by hand)")
    return value


@pytest.fixture(scope="session")
def source_dir() -> Path:
    return Path(_required_env("TESSARY_SOURCE_DIR"))


@pytest.fixture(scope="session")
def archives(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The folder holding dtypes.tsa and half_add.tsa."""
    folder = tmp_path_factory.mktemp("archives")
    subprocess.run([_required_env("TESSARY_ARCHIVE_WRITER"), "archives", str(folder)], check=True)
    return folder


@pytest.fixture(scope="session")
def blake3() -> Callable[[Path], str]:
    """The hex BLAKE3 digest of a file, from the reference implementation."""
    writer = _required_env("TESSARY_ARCHIVE_WRITER")

    def digest(path: Path) -> str:
        out = subprocess.run([writer, "blake3", str(path)], check=True, capture_output=True, text=True)
        return out.stdout.strip()

    return digest
