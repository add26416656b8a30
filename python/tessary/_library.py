"""Finding libtessary, loading it with ctypes and declaring its functions."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path

SONAME = "libtessary.so.1"
_FILE_NAMES = (SONAME, "libtessary.so")
_LIB_DIRS = ("lib", "lib64", "lib/x86_64-linux-gnu")


class TessaryString(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p), ("len", ctypes.c_size_t)]


class TensorDescriptor(ctypes.Structure):
    _fields_ = [
        ("name", TessaryString),
        ("dtype", ctypes.c_uint8),
        ("dims", ctypes.POINTER(ctypes.c_uint64)),
        ("rank", ctypes.c_size_t),
    ]


class ConstDescriptor(ctypes.Structure):
    _fields_ = [
        ("name", TessaryString),
        ("dtype", ctypes.c_uint8),
        ("dims", ctypes.POINTER(ctypes.c_uint64)),
        ("rank", ctypes.c_size_t),
        ("bytes", ctypes.c_void_p),
        ("byte_len", ctypes.c_size_t),
    ]


class ConstRefDescriptor(ctypes.Structure):
    _fields_ = [
        ("name", TessaryString),
        ("dtype", ctypes.c_uint8),
        ("dims", ctypes.POINTER(ctypes.c_uint64)),
        ("rank", ctypes.c_size_t),
        ("path", TessaryString),
        ("byte_offset", ctypes.c_uint64),
        ("byte_len", ctypes.c_uint64),
        ("digest", ctypes.c_uint8 * 32),
    ]


class OpDescriptor(ctypes.Structure):
    _fields_ = [
        ("result", TessaryString),
        ("op", TessaryString),
        ("inputs", ctypes.POINTER(TessaryString)),
        ("input_count", ctypes.c_size_t),
        ("dims", ctypes.POINTER(ctypes.c_uint64)),
        ("rank", ctypes.c_size_t),
    ]


_i32 = ctypes.c_int32
_u64 = ctypes.c_uint64
_size = ctypes.c_size_t
_ptr = ctypes.c_void_p
_ptrs = ctypes.POINTER(ctypes.c_void_p)
_sizes = ctypes.POINTER(ctypes.c_size_t)
_dims = ctypes.POINTER(ctypes.c_uint64)

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "tessary_abi_version": (_i32, []),
    "tessary_archive_format_version": (_i32, []),
    "tessary_feature_supported": (_i32, [_ptr, _size]),
    "tessary_last_error": (_i32, []),
    "tessary_last_error_code": (_i32, []),
    "tessary_last_error_message": (ctypes.c_char_p, []),
    "tessary_error_message": (ctypes.c_char_p, []),
    "tessary_last_error_line": (_u64, []),
    "tessary_last_error_column": (_u64, []),
    "tessary_last_error_rejected": (ctypes.c_char_p, []),
    "tessary_session_load": (_i32, [_ptr, _size]),
    "tessary_session_close": (_i32, [_i32]),
    "tessary_session_execute": (_i32, [_i32, _ptrs, _sizes, _size, _ptrs, _sizes, _size]),
    "tessary_session_input_count": (_i32, [_i32]),
    "tessary_session_output_count": (_i32, [_i32]),
    "tessary_session_kernel_count": (_i32, [_i32]),
    "tessary_session_input_dtype": (_i32, [_i32, _size]),
    "tessary_session_output_dtype": (_i32, [_i32, _size]),
    "tessary_session_input_name": (_i32, [_i32, _size, _ptr, _size]),
    "tessary_session_output_name": (_i32, [_i32, _size, _ptr, _size]),
    "tessary_session_input_shape": (_i32, [_i32, _size, _dims, _size]),
    "tessary_session_output_shape": (_i32, [_i32, _size, _dims, _size]),
    "tessary_session_output_byte_len": (_i32, [_i32, _size]),
    "tessary_session_extension": (_i32, [_i32, _ptr, _size, _ptr, _size]),
    "tessary_session_archive_fingerprint": (_i32, [_i32, _ptr]),
    "tessary_compile_empty": (_i32, [_ptr, _size]),
    "tessary_compile_source": (_i32, [_ptr, _size, _ptr, _size]),
    "tessary_source_builder_new": (_ptr, []),
    "tessary_source_builder_free": (None, [_ptr]),
    "tessary_source_builder_input": (_i32, [_ptr, ctypes.POINTER(TensorDescriptor)]),
    "tessary_source_builder_const": (_i32, [_ptr, ctypes.POINTER(ConstDescriptor)]),
    "tessary_source_builder_const_ref": (_i32, [_ptr, ctypes.POINTER(ConstRefDescriptor)]),
    "tessary_source_builder_op": (_i32, [_ptr, ctypes.POINTER(OpDescriptor)]),
    "tessary_source_builder_output": (_i32, [_ptr, _ptr, _size]),
    "tessary_source_builder_output_alias": (_i32, [_ptr, _ptr, _size, _ptr, _size]),
    "tessary_source_builder_compile": (_i32, [_ptr, _ptr, _size]),
    "tessary_source_builder_typed_input": (_i32, [_ptr, ctypes.POINTER(TensorDescriptor)]),
    "tessary_source_builder_typed_const": (_i32, [_ptr, ctypes.POINTER(ConstDescriptor)]),
    "tessary_source_builder_typed_const_ref": (_i32, [_ptr, ctypes.POINTER(ConstRefDescriptor)]),
    "tessary_source_builder_op_attrs": (_i32, [_ptr, ctypes.POINTER(OpDescriptor), _ptr, _size]),
}

_lock = threading.Lock()
_loaded: tuple[ctypes.CDLL, str] | None = None


def candidates() -> list[str]:
    """The places tried for the library, in order.

    ``TESSARY_LIBRARY``, when set, is the only candidate. Otherwise: next to
    this package (a copy shipped inside it), the prefix the package is
    installed in (``<prefix>/lib/pythonX.Y/site-packages/tessary``), the
    running interpreter's prefix (a virtual environment into which the C
    library was installed with ``cmake --install build --prefix .venv``),
    ``/usr/local``, and last the dynamic loader's own search by SONAME
    (``LD_LIBRARY_PATH``, the ``ldconfig`` cache, ``/usr/lib``).
    """
    explicit = os.environ.get("TESSARY_LIBRARY")
    if explicit:
        return [explicit]
    here = Path(__file__).resolve().parent
    found: list[str] = [str(here / name) for name in _FILE_NAMES]
    prefixes: list[Path] = []
    parents = here.parents
    if len(parents) >= 4 and parents[0].name in ("site-packages", "dist-packages"):
        prefixes.append(parents[3])
    prefixes += [Path(sys.prefix), Path("/usr/local")]
    for prefix in prefixes:
        for libdir in _LIB_DIRS:
            path = str(prefix / libdir / SONAME)
            if path not in found:
                found.append(path)
    found.append(SONAME)
    return found


def load() -> ctypes.CDLL:
    """The loaded library; the first call finds and loads it."""
    global _loaded
    if _loaded is not None:
        return _loaded[0]
    with _lock:
        if _loaded is None:
            _loaded = _find_and_load()
    return _loaded[0]


def library_path() -> str:
    """The file the library was loaded from (loading it if need be)."""
    load()
    assert _loaded is not None
    return _loaded[1]


def _find_and_load() -> tuple[ctypes.CDLL, str]:
    tried: list[str] = []
    for path in candidates():
        # Only the bare SONAME is left to the loader's search; a path that
        # does not exist is skipped without asking it.
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path} (no such file)")
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path} ({e})")
            continue
        _declare(lib)
        return lib, _resolved_path(lib, path)
    raise OSError(
        "cannot load the Tessary library; set TESSARY_LIBRARY to the path of libtessary.so.1. Tried:\n  "
        + "\n  ".join(tried)
    )


def _declare(lib: ctypes.CDLL) -> None:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


def _resolved_path(lib: ctypes.CDLL, path: str) -> str:
    if os.sep in path:
        return os.path.abspath(path)
    # Found by the loader: ask it where.
    info = _DlInfo()
    try:
        libdl = ctypes.CDLL(None)
        dladdr = libdl.dladdr
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
        dladdr.restype = ctypes.c_int
        address = ctypes.cast(lib.tessary_abi_version, ctypes.c_void_p).value
        if dladdr(address, ctypes.byref(info)) != 0 and info.dli_fname:
            return os.path.abspath(info.dli_fname.decode(errors="replace"))
    except (AttributeError, OSError):
        pass
    return path


class _DlInfo(ctypes.Structure):
    _fields_ = [
        ("dli_fname", ctypes.c_char_p),
        ("dli_fbase", ctypes.c_void_p),
        ("dli_sname", ctypes.c_char_p),
        ("dli_saddr", ctypes.c_void_p),
    ]
