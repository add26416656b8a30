"""Building a program call by call instead of writing its text."""

from __future__ import annotations

import ctypes
import math
import os
from collections.abc import Sequence
from typing import Any, Optional, Union

import numpy as np

from . import _library
from ._compile import copy_out, last_error
from ._dtypes import DTypeLike, dtype_tag, numpy_dtype, to_bf16

Name = Union[str, bytes]
Shape = Sequence[int]

# Element widths for a constant file's default byte length; the sub-byte
# types are packed (two i4 per byte, one e8cb byte per eight elements).
_STORAGE = {0: 1, 1: 1, 2: 1, 3: 8, 4: 4, 5: 8, 6: 2, 7: 2, 8: 4, 9: 8}


class _Keep:
    """Holds the Python objects whose memory a descriptor points into until the call returns."""

    def __init__(self) -> None:
        self.objects: list[Any] = []

    def string(self, value: Name) -> _library.TessaryString:
        raw = value.encode("utf-8", "surrogatepass") if isinstance(value, str) else bytes(value)
        if not raw:
            return _library.TessaryString(None, 0)
        buf = ctypes.create_string_buffer(raw, len(raw))
        self.objects.append(buf)
        return _library.TessaryString(ctypes.cast(buf, ctypes.c_void_p), len(raw))

    def dims(self, shape: Optional[Shape]) -> tuple[Any, int]:
        if shape is None:
            return None, 0
        values = [_dimension(d) for d in shape]
        arr = (ctypes.c_uint64 * max(len(values), 1))(*values)
        self.objects.append(arr)
        return arr, len(values)


# Names the builder's own attributes take besides their numbers.
_WEIGHT_LAYOUTS = {"ROW_MAJOR": 0, "OUTPUT_MAJOR": 1}
_ACT_QUANTS = {"W8A32": 0, "W8A8_TOKEN_SYM": 1}


def _attr_number(value: Any) -> str:
    if isinstance(value, (bool, np.bool_)):
        raise ValueError("a list holds numbers, not booleans")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        v = float(value)
        if not math.isfinite(v):
            raise ValueError(f"{v} has no decimal form: give the bit pattern with the *_bits key instead")
        # The shortest text that reads back as this double; the library rounds
        # it to f32 as it rounds a number written in program text.
        return repr(v)
    raise ValueError(f"an attribute number is an int or a float, not {value!r}")


def _attr_text(key: str, value: Any) -> str:
    """One keyword attribute as program text writes it: ``key=value``."""
    if not key.isidentifier() or not key.isascii():
        raise ValueError(f"{key!r} is not an attribute key")
    if key in ("to", "quant_dtype") and not isinstance(value, (bool, int, np.integer)):
        value = dtype_tag(value)  # a name ("i32") or a numpy dtype
    elif key == "weight_layout" and isinstance(value, str):
        value = _named(value, _WEIGHT_LAYOUTS, key)
    elif key == "act_quant" and isinstance(value, str):
        value = _named(value, _ACT_QUANTS, key)
    if isinstance(value, (bool, np.bool_)):
        text = "true" if value else "false"
    elif isinstance(value, (list, tuple, np.ndarray)):
        items = list(np.asarray(value).reshape(-1)) if isinstance(value, np.ndarray) else list(value)
        if not items:
            raise ValueError(f"{key}: a list holds at least one number")
        text = "[" + ", ".join(_attr_number(v) for v in items) + "]"
    else:
        text = _attr_number(value)
    return f"{key}={text}"


def _named(value: str, names: dict[str, int], key: str) -> int:
    try:
        return names[value.upper()]
    except KeyError:
        raise ValueError(f"{key} is one of {', '.join(names)} (or its number), not {value!r}") from None


def _dimension(d: Any) -> int:
    if isinstance(d, bool) or not isinstance(d, (int, np.integer)) or int(d) < 0 or int(d) >= 1 << 64:
        raise ValueError(f"a dimension is an integer from 0 to 2**64 - 1, not {d!r}")
    return int(d)


class Builder:
    """Builds a program statement by statement and compiles it.

    ::

        with tessary.Builder() as b:
            b.input("x", [1, 4])
            b.const("w", numpy.array([[0.5, -1], [2, 0], [1.5, 1], [-0.25, 3]], numpy.float32))
            b.op("h", "matmul", "x", "w")
            b.op("r", "relu", "h", shape=[1, 2])
            b.output("r")
            archive = b.compile()

    Every declaring method returns the symbol of the declared name (0 and
    up). Names are resolved only when compiling, so an op may use a name
    declared later. A refused call raises :class:`CompileError` with the
    library's code and message (line and column 0, except for attribute
    text) and adds no statement. Element types are given as names
    (``"f32"``, ``"i64"``), tags or numpy dtypes: bool, u8, i8, u64, i32,
    i64, f16, bf16, f32 and the quantized weight types i4 and e8cb; f64 is
    refused with code 11, "dtype unsupported". An op's result takes its
    element type from its operands (a ``cast`` from its ``to`` attribute).
    A builder is used by one thread at a time; ``close()`` (or leaving the
    ``with`` block) releases it.
    """

    def __init__(self) -> None:
        lib = _library.load()
        self._ptr: Optional[int] = lib.tessary_source_builder_new()
        if not self._ptr:
            raise MemoryError("the library could not allocate a source builder")
        self._const_bytes = 0

    def input(self, name: Name, shape: Shape, dtype: DTypeLike = "f32") -> int:
        """Declares an input of the given shape (1 to 8 dimensions) and element type."""
        keep = _Keep()
        dims, rank = keep.dims(shape)
        desc = _library.TensorDescriptor(keep.string(name), dtype_tag(dtype), dims, rank)
        return self._call(_library.load().tessary_source_builder_typed_input, ctypes.byref(desc))

    def const(self, name: Name, values: Any, dtype: Optional[DTypeLike] = None, shape: Optional[Shape] = None) -> int:
        """Declares a constant holding ``values``.

        ``values`` is a numpy array or anything ``numpy.asarray`` takes. The
        element type is ``dtype`` when given (the values are converted to
        it; bf16 by :func:`to_bf16` unless they already are uint16 bit
        patterns); otherwise it is the array's own dtype (an int64 array is
        an i64 constant, a bool array a bool one), and f32 for values without
        one (Python lists and numbers). A float64 array is an f64 constant,
        which the library refuses: pass ``dtype="f32"`` or a float32 array.
        ``shape`` defaults to the array's shape; the library checks at
        compile time that the values fill it. The packed types take their
        stored bytes and need ``shape``: ``dtype="i4"`` with the bytes of
        :func:`pack_i4`, ``dtype="e8cb"`` with one codebook index per eight
        elements.
        """
        has_dtype = hasattr(values, "dtype")
        if dtype is None:
            tag = dtype_tag(np.asarray(values).dtype) if has_dtype else 8
        else:
            tag = dtype_tag(dtype)
        if tag in (10, 11) and shape is None:
            raise ValueError(f"a {('i4', 'e8cb')[tag - 10]} constant holds packed bytes: give its shape")
        if tag == 7:
            array = np.asarray(values)
            array = array.astype("<u2") if array.dtype.kind in "ui" else to_bf16(array)
        else:
            array = np.asarray(values, dtype=numpy_dtype(tag))
        array = np.asarray(array, order="C")  # keeps a 0-d shape, unlike ascontiguousarray
        keep = _Keep()
        dims, rank = keep.dims(array.shape if shape is None else shape)
        data = array.tobytes()
        buf = ctypes.create_string_buffer(data, max(len(data), 1))
        desc = _library.ConstDescriptor(
            keep.string(name), tag, dims, rank, ctypes.cast(buf, ctypes.c_void_p), len(data)
        )
        symbol = self._call(_library.load().tessary_source_builder_typed_const, ctypes.byref(desc))
        self._const_bytes += len(data)
        return symbol

    def const_file(
        self,
        name: Name,
        path: Union[str, bytes, os.PathLike],
        shape: Shape,
        digest: Union[bytes, str],
        *,
        offset: int = 0,
        length: Optional[int] = None,
        dtype: DTypeLike = "f32",
    ) -> int:
        """Declares a constant read at compile time from a file.

        The constant is ``length`` bytes at byte ``offset`` of the file at
        ``path``, little-endian elements, checked against ``digest``: the
        BLAKE3 digest of exactly those bytes, as 32 bytes or 64 hex digits
        (``b3sum`` prints it for a whole file). ``length`` defaults to what
        the shape holds. A relative path resolves against the directory in
        the environment variable ``TESSARY_EXTERNAL_TENSOR_ROOT`` (and must
        stay inside it), or the current directory when that is unset. The
        file is opened only by :meth:`compile`.
        """
        if isinstance(digest, str):
            try:
                digest = bytes.fromhex(digest)
            except ValueError:
                raise ValueError("digest: 64 hex digits expected") from None
        if len(digest) != 32:
            raise ValueError(f"digest: a BLAKE3 digest has 32 bytes, got {len(digest)}")
        tag = dtype_tag(dtype)
        if length is None:
            n = math.prod(_dimension(d) for d in shape)
            length = n * _STORAGE[tag] if tag in _STORAGE else (n + 1) // 2 if tag == 10 else (n + 7) // 8
        keep = _Keep()
        dims, rank = keep.dims(shape)
        raw_path = os.fsencode(path) if not isinstance(path, str) else path.encode("utf-8", "surrogateescape")
        desc = _library.ConstRefDescriptor(
            keep.string(name), tag, dims, rank, keep.string(raw_path), offset, length, (ctypes.c_uint8 * 32)(*digest)
        )
        return self._call(_library.load().tessary_source_builder_typed_const_ref, ctypes.byref(desc))

    def op(
        self,
        result: Name,
        kind: str,
        *inputs: Name,
        shape: Optional[Shape] = None,
        attrs: Optional[Union[str, bytes]] = None,
        **attributes: Any,
    ) -> int:
        """Appends ``result = kind(inputs...)`` with its attributes.

        ``kind`` is an op-kind name in lower case (``"matmul"``, ``"relu"``,
        ...). ``shape`` declares the result's shape, which ops whose shape is
        not inferred need; ``None`` (or an empty shape) declares none.

        Attributes are written as program text writes them, in ``attrs``
        (``"axes=[1], keepdims=true"``), as keywords (``axes=[1],
        keepdims=True``), or both (the text first). Keyword values are
        bools, ints, floats and lists of numbers; ``to`` and ``quant_dtype``
        also take element types (``to="i32"``), ``weight_layout`` the names
        ``"ROW_MAJOR"`` and ``"OUTPUT_MAJOR"``, ``act_quant`` ``"W8A32"`` and
        ``"W8A8_TOKEN_SYM"``. Without attributes every one takes its
        default. The library reads and checks them; a refusal of the text
        carries its line (1), its byte column in the text it was given and
        the rejected fragment.
        """
        keep = _Keep()
        names = (_library.TessaryString * max(len(inputs), 1))(*[keep.string(i) for i in inputs])
        dims, rank = keep.dims(shape or None)
        desc = _library.OpDescriptor(keep.string(result), keep.string(kind), names, len(inputs), dims, rank)
        lib = _library.load()
        if attrs is None and not attributes:
            return self._call(lib.tessary_source_builder_op, ctypes.byref(desc))
        parts: list[bytes] = []
        if attrs is not None:
            parts.append(bytes(attrs) if isinstance(attrs, (bytes, bytearray)) else attrs.encode("utf-8", "surrogatepass"))
        parts += [_attr_text(k, v).encode("ascii") for k, v in attributes.items()]
        text = keep.string(b", ".join(p for p in parts if p.strip()))
        return self._call(lib.tessary_source_builder_op_attrs, ctypes.byref(desc), text.ptr, text.len)

    def output(self, name: Name, alias: Optional[Name] = None) -> int:
        """Makes a value an output port, named like the value or ``alias`` (which may be empty)."""
        lib = _library.load()
        keep = _Keep()
        n = keep.string(name)
        if alias is None:
            return self._call(lib.tessary_source_builder_output, n.ptr, n.len)
        a = keep.string(alias)
        return self._call(lib.tessary_source_builder_output_alias, n.ptr, n.len, a.ptr, a.len)

    def compile(self) -> bytes:
        """Compiles the program built so far to archive bytes; the builder stays usable."""
        lib = _library.load()
        ptr = self._live()
        return copy_out(lambda dst, cap: lib.tessary_source_builder_compile(ptr, dst, cap), 64 * 1024 + self._const_bytes)

    def close(self) -> None:
        """Releases the builder. Closing again does nothing."""
        if self._ptr:
            _library.load().tessary_source_builder_free(self._ptr)
            self._ptr = None

    def __enter__(self) -> "Builder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    def _live(self) -> int:
        if not self._ptr:
            raise ValueError("builder is closed")
        return self._ptr

    def _call(self, fn: Any, *args: Any) -> int:
        symbol = fn(self._live(), *args)
        if symbol < 0:
            raise last_error()
        return symbol
