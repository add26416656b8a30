"""Compiling program text, and reading the thread's last-error record."""

from __future__ import annotations

import ctypes
from typing import Callable, Union

from . import _library
from ._errors import CompileError

# A first guess at an archive's size; a larger archive is compiled again into
# a buffer of the size the first call reported.
_FIRST_GUESS = 64 * 1024


def last_error() -> CompileError:
    """The calling thread's last-error record as a :class:`CompileError`.

    Read right after a failing compile or builder call on the same thread.
    A failure that left no record (its message could not be kept) reads as
    code 0.
    """
    lib = _library.load()
    message = lib.tessary_last_error_message()
    rejected = lib.tessary_last_error_rejected()
    return CompileError(
        code=lib.tessary_last_error(),
        message=message.decode("utf-8", "replace") if message is not None else "the library reported a failure",
        line=lib.tessary_last_error_line(),
        column=lib.tessary_last_error_column(),
        rejected=rejected.decode("utf-8", "replace") if rejected is not None else None,
    )


def copy_out(produce: Callable[[ctypes.Array, int], int], guess: int = _FIRST_GUESS) -> bytes:
    """Runs a (dst, cap) compile function until the archive fits; raises the record on failure."""
    cap = max(guess, 1)
    while True:
        buf = ctypes.create_string_buffer(cap)
        n = produce(buf, cap)
        if n < 0:
            raise last_error()
        if n <= cap:
            return buf.raw[:n]
        cap = n


def compile(text: Union[str, bytes]) -> bytes:
    """Compiles program text to archive bytes.

    ``text`` is a ``str`` or UTF-8 ``bytes`` in Tessary's program language.
    Raises :class:`CompileError` with the library's code, message, line,
    column and rejected fragment when the program is refused.
    """
    raw = text.encode("utf-8", "surrogatepass") if isinstance(text, str) else bytes(text)
    lib = _library.load()
    # The text pointer must not be NULL even for the empty text.
    src = ctypes.create_string_buffer(raw, max(len(raw), 1))
    return copy_out(lambda dst, cap: lib.tessary_compile_source(src, len(raw), dst, cap), _FIRST_GUESS + len(raw))
