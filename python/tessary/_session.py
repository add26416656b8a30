"""Sessions: loaded archives that run with numpy arrays."""

from __future__ import annotations

import ctypes
import math
import os
import threading
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Optional, Union

import numpy as np

from . import _library
from ._compile import compile as _compile_text
from ._dtypes import dtype_name, numpy_dtype, port_width, to_bf16
from ._errors import ExecutionError, LoadError

BytesLike = Union[bytes, bytearray, memoryview]


@dataclass(frozen=True)
class Port:
    """One input or output of a session.

    ``dtype`` is the element type's name (``"f32"``, ``"f16"``, ``"bf16"``,
    ...; ``"dtype(N)"`` for a tag the package does not know), ``tag`` its
    number. ``numpy_dtype`` is the dtype of the arrays that pass through the
    port: f16 is ``float16``, bf16 is ``uint16`` (bit patterns), i4 and e8cb
    are ``uint8`` bytes as stored.
    """

    index: int
    name: str
    dtype: str
    tag: int
    shape: tuple[int, ...]

    @property
    def numpy_dtype(self) -> np.dtype:
        return numpy_dtype(self.tag)

    @property
    def size(self) -> int:
        """The number of elements (the product of the shape)."""
        return math.prod(self.shape)

    @property
    def nbytes(self) -> int:
        """Bytes of one value of the port: elements times the port's element width."""
        return self.size * port_width(self.tag)

    def __str__(self) -> str:
        return f"{self.name}: {self.dtype}[{', '.join(map(str, self.shape))}]"


class Extensions:
    """Read-only access to an archive's extensions by key.

    The C interface looks extensions up by key and cannot list them, so this
    mapping supports ``ext[key]``, ``ext.get(key)`` and ``key in ext`` but not
    iteration. Keys are ``str`` (UTF-8) or ``bytes``; values are ``bytes``.
    When a key occurs twice, the first value is the one returned.
    """

    def __init__(self, session: "Session"):
        self._session = session

    def get(self, key: Union[str, bytes], default: Optional[bytes] = None) -> Optional[bytes]:
        lib = _library.load()
        raw = key.encode("utf-8", "surrogatepass") if isinstance(key, str) else bytes(key)
        k = ctypes.create_string_buffer(raw, max(len(raw), 1))  # never a NULL key
        with self._session._lock:
            handle = self._session._live_handle()
            n = lib.tessary_session_extension(handle, k, len(raw), None, 0)
            if n < 0:
                return default
            value = ctypes.create_string_buffer(max(n, 1))
            n = lib.tessary_session_extension(handle, k, len(raw), value, n)
        return value.raw[:n]

    def __getitem__(self, key: Union[str, bytes]) -> bytes:
        value = self.get(key)
        if value is None:
            raise KeyError(key)
        return value

    def __contains__(self, key: object) -> bool:
        return isinstance(key, (str, bytes)) and self.get(key) is not None


class Session:
    """A loaded archive, run with numpy arrays.

    ::

        with tessary.Session(tessary.compile(text)) as s:
            print(s.inputs, s.outputs)
            result = s.run(x=numpy.array([[1, 2, 3, 4]], numpy.float32))

    The session keeps its own copy of the archive. Runs with the same input
    bytes as an earlier run are answered from the session's result memo.
    Sessions may be used from several threads; the library runs one
    execution at a time in the process. ``close()`` (or leaving the ``with``
    block) releases the session's memory; a session that is garbage-collected
    is closed too.
    """

    def __init__(self, archive: BytesLike):
        """Loads archive bytes (``bytes``, ``bytearray``, ``memoryview`` or a uint8 array).

        Raises :class:`LoadError` when the bytes are not a valid archive.
        """
        lib = _library.load()
        self._handle = -1
        self._lock = threading.RLock()
        data = np.frombuffer(archive, dtype=np.uint8)
        handle = lib.tessary_session_load(data.ctypes.data if data.size else None, data.size)
        if handle < 0:
            raise LoadError("the bytes do not load as a Tessary archive")
        self._handle = handle
        self._inputs = tuple(self._port(i, False) for i in range(lib.tessary_session_input_count(handle)))
        self._outputs = tuple(self._port(i, True) for i in range(lib.tessary_session_output_count(handle)))

    @classmethod
    def from_file(cls, path: Union[str, os.PathLike]) -> "Session":
        """A session for an archive file, or for a program text file, which is compiled first.

        A file that starts with the archive magic ``TESS`` is an archive;
        any other file is program text. A program that does not compile
        raises :class:`CompileError`.
        """
        with open(path, "rb") as f:
            data = f.read()
        if data[:4] == b"TESS":
            return cls(data)
        return cls(_compile_text(data))

    # ---- ports and metadata ------------------------------------------------

    @property
    def handle(self) -> int:
        """The library's handle of the session (-1 once closed)."""
        return self._handle

    @property
    def closed(self) -> bool:
        return self._handle < 0

    @property
    def inputs(self) -> tuple[Port, ...]:
        """The input ports, in the order ``run`` takes positional arrays."""
        return self._inputs

    @property
    def outputs(self) -> tuple[Port, ...]:
        """The output ports, in the order of ``run``'s result."""
        return self._outputs

    @property
    def kernel_count(self) -> int:
        """The number of kernel calls in the loaded archive."""
        with self._lock:
            return _library.load().tessary_session_kernel_count(self._live_handle())

    @property
    def fingerprint(self) -> bytes:
        """The 32-byte BLAKE3 digest that seals the archive (its last 32 bytes)."""
        out = (ctypes.c_uint8 * 32)()
        with self._lock:
            if _library.load().tessary_session_archive_fingerprint(self._live_handle(), out) != 0:
                raise ValueError("session is closed")
        return bytes(out)

    @property
    def extensions(self) -> Extensions:
        """The archive's extensions, looked up by key."""
        # A new view each time: a view kept on the session would make a
        # reference cycle and delay closing a dropped session until the
        # garbage collector runs.
        return Extensions(self)

    # ---- running -----------------------------------------------------------

    def run(self, /, *arrays: Any, **named: Any) -> dict[str, np.ndarray]:
        """Runs the session and returns its outputs by name, in output order.

        Inputs are given by position (in the order of ``inputs``), by name as
        keywords, or as one mapping from names to arrays: ``run(x)``,
        ``run(x=x)`` and ``run({"x": x})`` are the same. A numpy array must
        have the port's dtype (``Port.numpy_dtype``) and shape exactly; a
        Python number or (nested) list is converted to the port's dtype (for
        bf16, by :func:`to_bf16`). Any mismatch, missing, unknown or doubly
        given input raises ``ValueError`` naming the port before anything
        runs. A failed run raises :class:`ExecutionError`.

        Output arrays are new arrays owned by the caller: f16 outputs are
        ``float16``, bf16 outputs ``uint16`` bit patterns (see
        :func:`from_bf16`). When two outputs share a name the dictionary
        cannot hold both; use :meth:`execute` for such archives.
        """
        names = [p.name for p in self._outputs]
        if len(set(names)) != len(names):
            dup = next(n for n in names if names.count(n) > 1)
            raise ValueError(f"two outputs are named {dup!r}: use execute() to get them by position")
        return dict(zip(names, self.execute(*arrays, **named)))

    def execute(self, /, *arrays: Any, **named: Any) -> list[np.ndarray]:
        """Like :meth:`run`, but returns the outputs as a list in output order."""
        values = self._bind_inputs(arrays, named)
        lib = _library.load()
        outputs = [self._output_array(p) for p in self._outputs]
        n_in, n_out = len(values), len(outputs)
        in_ptrs = (ctypes.c_void_p * max(n_in, 1))(*[v.ctypes.data for v in values])
        in_lens = (ctypes.c_size_t * max(n_in, 1))(*[v.nbytes for v in values])
        out_ptrs = (ctypes.c_void_p * max(n_out, 1))(*[o.ctypes.data for o in outputs])
        out_caps = (ctypes.c_size_t * max(n_out, 1))(*[o.nbytes for o in outputs])
        with self._lock:
            handle = self._live_handle()
            status = lib.tessary_session_execute(handle, in_ptrs, in_lens, n_in, out_ptrs, out_caps, n_out)
        if status != 0:
            raise ExecutionError(
                "run failed: a kernel refused its call or an output was unavailable "
                "(the tessary tool's 'run' names the failing kernel call)"
            )
        return outputs

    def _bind_inputs(self, arrays: tuple[Any, ...], named: dict[str, Any]) -> list[np.ndarray]:
        ports = self._inputs
        if len(arrays) == 1 and isinstance(arrays[0], Mapping) and not named:
            named = dict(arrays[0])
            arrays = ()
        if len(arrays) > len(ports):
            raise ValueError(f"the session has {len(ports)} input(s), got {len(arrays)} positional arrays")
        given: list[Any] = list(arrays) + [_MISSING] * (len(ports) - len(arrays))
        for key, value in named.items():
            matches = [p.index for p in ports if p.name == key]
            if not matches:
                known = ", ".join(repr(p.name) for p in ports) or "none"
                raise ValueError(f"the session has no input named {key!r} (inputs: {known})")
            if len(matches) > 1:
                raise ValueError(f"two inputs are named {key!r}: give them by position")
            if given[matches[0]] is not _MISSING:
                raise ValueError(f"input {key!r} is given twice, by position and by name")
            given[matches[0]] = value
        return [self._input_array(port, value) for port, value in zip(ports, given)]

    @staticmethod
    def _input_array(port: Port, value: Any) -> np.ndarray:
        if value is _MISSING:
            raise ValueError(f"input {port.name!r} ({port}) is missing")
        want = port.numpy_dtype
        if hasattr(value, "dtype") and hasattr(value, "shape"):
            array = np.asarray(value)
            if array.dtype != want:
                raise ValueError(
                    f"input {port.name!r} is {port.dtype} and takes numpy {want}, got {array.dtype}"
                    + (" (bf16 values travel as uint16 bit patterns: see tessary.to_bf16)" if port.dtype == "bf16" else "")
                )
        else:
            try:
                array = to_bf16(value) if port.dtype == "bf16" else np.asarray(value, dtype=want)
            except (TypeError, ValueError) as e:
                raise ValueError(f"input {port.name!r}: cannot convert the value to {want}: {e}") from None
        if tuple(array.shape) != port.shape:
            raise ValueError(f"input {port.name!r} has shape {port.shape}, got an array of shape {tuple(array.shape)}")
        return np.asarray(array, order="C")

    def _output_array(self, port: Port) -> np.ndarray:
        n = _library.load().tessary_session_output_byte_len(self._live_handle(), port.index)
        if n < 0:
            raise ValueError(f"output {port.name!r} ({port}) is too large for this interface (2 GiB or more)")
        elements = n // port_width(port.tag)
        # A port whose element count differs from its shape's product comes
        # back flat, holding what the port produces.
        shape = port.shape if elements == port.size else (elements,)
        return np.zeros(shape, dtype=port.numpy_dtype)

    # ---- lifetime ----------------------------------------------------------

    def close(self) -> None:
        """Ends the session and releases its memory. Closing again does nothing."""
        with self._lock:
            if self._handle >= 0:
                _library.load().tessary_session_close(self._handle)
                self._handle = -1

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            if getattr(self, "_handle", -1) >= 0:
                self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    def __repr__(self) -> str:
        if self.closed:
            return "<tessary.Session closed>"
        ins = ", ".join(map(str, self._inputs))
        outs = ", ".join(map(str, self._outputs))
        return f"<tessary.Session {self._handle}: ({ins}) -> ({outs})>"

    def _live_handle(self) -> int:
        if self._handle < 0:
            raise ValueError("session is closed")
        return self._handle

    def _port(self, index: int, output: bool) -> Port:
        lib = _library.load()
        h = self._handle
        name_fn = lib.tessary_session_output_name if output else lib.tessary_session_input_name
        shape_fn = lib.tessary_session_output_shape if output else lib.tessary_session_input_shape
        dtype_fn = lib.tessary_session_output_dtype if output else lib.tessary_session_input_dtype
        n = name_fn(h, index, None, 0)
        buf = ctypes.create_string_buffer(max(n, 1))
        name_fn(h, index, buf, n)
        rank = shape_fn(h, index, None, 0)
        dims = (ctypes.c_uint64 * max(rank, 1))()
        shape_fn(h, index, dims, rank)
        tag = dtype_fn(h, index)
        return Port(
            index=index,
            name=buf.raw[:n].decode("utf-8", "replace"),
            dtype=dtype_name(tag),
            tag=tag,
            shape=tuple(int(d) for d in dims[:rank]),
        )


class _Missing:
    def __repr__(self) -> str:
        return "<missing>"


_MISSING = _Missing()

