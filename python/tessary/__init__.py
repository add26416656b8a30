"""Tessary from Python: compile tensor programs and run them with numpy arrays.

The package drives the Tessary shared library (``libtessary.so.1``) through
its C interface with ``ctypes``; it has no compiled part of its own. The
library is found through ``TESSARY_LIBRARY``, next to the package, in the
prefix the package or the running interpreter is installed in, or by the
dynamic loader (see :func:`library_path`).

::

    import numpy as np
    import tessary

    archive = tessary.compile('''
    input x: f32[1, 4]
    const w: f32[4, 2] = [0.5, -1, 2, 0, 1.5, 1, -0.25, 3]
    let h = matmul(x, w)
    let r: f32[1, 2] = relu(h)
    let s = reduce_sum(r, axes=[1], keepdims=true)
    output s
    ''')
    with tessary.Session(archive) as session:
        out = session.run(x=np.array([[1, 2, 3, 4]], np.float32))
    print(out["s"])   # [[22.]]

Element types are named as in the library: ``bool``, ``u8``, ``i8``,
``u64``, ``i32``, ``i64``, ``f16``, ``bf16``, ``f32``, ``f64``, ``i4``,
``e8cb``. numpy has no bfloat16, so bf16 values travel as ``uint16`` bit
patterns (:func:`to_bf16`, :func:`from_bf16`).
"""

from __future__ import annotations

from typing import Union

from . import _library
from ._builder import Builder
from ._compile import compile
from ._dtypes import DTYPE_NAMES, dtype_name, dtype_tag, from_bf16, numpy_dtype, pack_i4, to_bf16, to_f16
from ._errors import CompileError, ExecutionError, LoadError, TessaryError
from ._session import Extensions, Port, Session

__version__ = "1.0.0"

__all__ = [
    "Builder",
    "CompileError",
    "DTYPE_NAMES",
    "ExecutionError",
    "Extensions",
    "LoadError",
    "Port",
    "Session",
    "TessaryError",
    "abi_version",
    "archive_format_version",
    "compile",
    "dtype_name",
    "dtype_tag",
    "feature_supported",
    "from_bf16",
    "library_path",
    "numpy_dtype",
    "pack_i4",
    "to_bf16",
    "to_f16",
]


def library_path() -> str:
    """The path of the loaded Tessary library (loading it on first use).

    Raises ``OSError`` naming every place tried when it cannot be found.
    """
    return _library.library_path()


def abi_version() -> int:
    """The version of the library's C interface (1)."""
    return int(_library.load().tessary_abi_version())


def archive_format_version() -> int:
    """The archive format version the library writes."""
    return int(_library.load().tessary_archive_format_version())


def feature_supported(name: Union[str, bytes]) -> bool:
    """Whether the library announces a feature (``"session"``, ``"source-builder"``, ...).

    Raises :class:`CompileError` (code 10) for a name that is not UTF-8.
    """
    from ._compile import last_error

    raw = name.encode("utf-8", "surrogatepass") if isinstance(name, str) else bytes(name)
    r = _library.load().tessary_feature_supported(raw or None, len(raw))
    if r < 0:
        raise last_error()
    return r == 1
