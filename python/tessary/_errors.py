"""The exceptions of the package."""

from __future__ import annotations


class TessaryError(Exception):
    """Base class of the errors the library reports."""


class CompileError(TessaryError):
    """A program was refused: by the compiler, or by a builder call.

    The fields are the calling thread's last-error record, read right after
    the failing call:

    ``code``
        the library's error code: 1 source text rejected, 2 name or
        reference error, 3 unknown operation, 5 shape or size error,
        6 external constant error, 10 missing or unreadable argument,
        11 unsupported element type, 12 compilation failed.
    ``message``
        the library's message, e.g. ``"op: unknown op kind"``.
    ``line``, ``column``
        1-based line and byte column of a parse error in program text (for
        a builder op's attribute text: line 1 and the column in that text);
        0 when the error has no position (other builder calls, later
        stages).
    ``rejected``
        the rejected source fragment of a parse error, or ``None``.
    """

    def __init__(self, code: int, message: str, line: int = 0, column: int = 0, rejected: str | None = None):
        self.code = code
        self.message = message
        self.line = line
        self.column = column
        self.rejected = rejected
        super().__init__(code, message, line, column, rejected)

    def __str__(self) -> str:
        where = f"line {self.line}, column {self.column}: " if self.line else ""
        text = f"{where}{self.message} (code {self.code})"
        if self.rejected:
            text += f", at {self.rejected!r}"
        return text


class LoadError(TessaryError):
    """Bytes that do not load as an archive (not an archive, damaged, or out of memory)."""


class ExecutionError(TessaryError):
    """A run of a session failed (a kernel refused its call, or an output was unavailable)."""
