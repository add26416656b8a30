"""``python -m tessary run``: run a program or an archive and print its outputs.

Mirrors ``tessary run`` of the command-line tool::

    python -m tessary run PROGRAM.tess|ARCHIVE.tsa [-i NAME=VALUES|NAME=FILE.npy]... [-s DIR]

Inputs not given are filled with 1, 2, 3, ... (element i gets 1 + i mod 8).
Failures print one line (a compiler diagnostic adds the source line and a
caret) and exit with status 1; usage mistakes exit with status 2.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from typing import NoReturn, Optional, Sequence

import numpy as np

from ._compile import compile as compile_text
from ._dtypes import from_bf16, numpy_dtype, to_bf16, to_f16
from ._errors import CompileError, TessaryError
from ._session import Port, Session

_MAX_ROWS = 12
_MAX_COLS = 8


class _Failure(Exception):
    """A failure reported as it stands, without the 'tessary: error:' prefix."""


def _fail(message: str) -> NoReturn:
    raise TessaryError(message)


# ---- inputs ------------------------------------------------------------------


def _parse_number(text: str, port: Port) -> float:
    t = text.strip()
    if t == "true":
        return 1.0
    if t == "false":
        return 0.0
    try:
        return float(t)
    except ValueError:
        _fail(f"input '{port.name}': '{t}' is not a number")


def _numeric(port: Port) -> bool:
    return port.dtype in ("bool", "u8", "i8", "u64", "i32", "i64", "f16", "bf16", "f32", "f64")


def _from_numbers(port: Port, values: np.ndarray) -> np.ndarray:
    """Values (float64 or any numeric array) converted to the port's element type as the tool does."""
    if port.dtype == "f16":
        return to_f16(values.astype(np.float64).astype(np.float32))
    if port.dtype == "bf16":
        return to_bf16(values.astype(np.float32))
    if port.dtype == "bool":
        return values != 0
    if port.dtype in ("u8", "i8", "u64", "i32", "i64") and values.dtype.kind == "f":
        values = np.nan_to_num(np.trunc(values), nan=0.0, posinf=2.0**63 - 1, neginf=-(2.0**63))
        return values.astype(np.int64).astype(numpy_dtype(port.dtype))
    return values.astype(numpy_dtype(port.dtype))


def _input_from_values(port: Port, text: str) -> np.ndarray:
    if not _numeric(port):
        _fail(f"input '{port.name}' is {port.dtype}: give its bytes with {port.name}=@FILE.bin")
    items = text.replace("[", "").replace("]", "").split(",")
    values = np.array([_parse_number(item, port) for item in items], dtype=np.float64)
    if values.size not in (1, port.size):
        _fail(
            f"input '{port.name}' needs {port.size} values for shape {_shape_text(port.shape)} "
            f"(or one value for all), got {values.size}"
        )
    return _from_numbers(port, np.broadcast_to(values, (port.size,)) if values.size == 1 else values)


def _input_from_npy(port: Port, path: str) -> np.ndarray:
    try:
        array = np.load(path, allow_pickle=False)
    except (OSError, ValueError) as e:
        _fail(f"input '{port.name}': {path}: {e}")
    if array.size != port.size:
        _fail(
            f"input '{port.name}' has shape {_shape_text(port.shape)} ({port.size} elements) but {path} holds "
            f"{array.size} elements (shape {_shape_text(array.shape)})"
        )
    flat = array.reshape(-1)
    if flat.dtype == port.numpy_dtype and port.dtype != "bf16":
        return flat
    if not _numeric(port) or flat.dtype.kind not in "biuf":
        _fail(f"input '{port.name}' is {port.dtype}: give its bytes with {port.name}=@FILE.bin")
    # Another element type is converted value by value, like the tool does
    # (a float64 array, numpy's default, fills an f32 input).
    return _from_numbers(port, flat)


def _input_from_raw(port: Port, path: str) -> np.ndarray:
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        _fail(f"cannot read '{path}': {e.strerror}")
    if len(data) != port.nbytes:
        _fail(
            f"input '{port.name}' needs {port.nbytes} bytes ({port.size} {port.dtype} elements) "
            f"but {path} has {len(data)}"
        )
    return np.frombuffer(data, dtype=port.numpy_dtype).copy()


def _default_input(port: Port) -> np.ndarray:
    pattern = 1 + np.arange(port.size, dtype=np.int64) % 8
    if _numeric(port):
        return _from_numbers(port, pattern.astype(np.float64))
    return np.resize(pattern.astype(np.uint8), port.nbytes)


def _fill_inputs(session: Session, args: Sequence[str]) -> list[tuple[np.ndarray, str]]:
    ports = session.inputs
    given: list[Optional[tuple[np.ndarray, str]]] = [None] * len(ports)
    for arg in args:
        name, eq, value = arg.partition("=")
        if not eq or not name:
            _fail(f"--input '{arg}' is not NAME=VALUES, NAME=@FILE.npy or NAME=@FILE.bin")
        index = next((p.index for p in reversed(ports) if p.name == name), None)
        if index is None:
            known = ", ".join(p.name for p in ports)
            _fail(f"the program has no input '{name}'" + (f" (inputs: {known})" if known else " (it has no inputs)"))
        if given[index] is not None:
            _fail(f"input '{name}' is given twice")
        port = ports[index]
        path = value[1:] if value.startswith("@") else value
        if path.endswith(".npy"):
            given[index] = (_input_from_npy(port, path), path)
        elif value.startswith("@"):
            given[index] = (_input_from_raw(port, path), f"{path} (raw bytes)")
        else:
            given[index] = (_input_from_values(port, value), "values")
    filled = []
    for port, g in zip(ports, given):
        array, origin = g if g is not None else (_default_input(port), "default (1 + i mod 8)")
        filled.append((array.reshape(port.shape) if array.size == port.size else array, origin))
    return filled


# ---- printing ----------------------------------------------------------------


def _shape_text(shape: Sequence[int]) -> str:
    return "[" + ", ".join(str(int(d)) for d in shape) + "]"


def _element_text(port: Port, value: object) -> str:
    if port.dtype == "bool":
        return "true" if value else "false"
    if port.dtype in ("u8", "i8", "u64", "i32", "i64"):
        return str(int(value))  # type: ignore[call-overload]
    if port.dtype in ("i4", "e8cb") or port.dtype.startswith("dtype("):
        return f"0x{int(value):02x}"  # type: ignore[call-overload]
    v = float(value)  # type: ignore[arg-type]
    if np.isnan(v):
        return "nan"
    if np.isinf(v):
        return "inf" if v > 0 else "-inf"
    return f"{v:.6g}"


def _shown(count: int, limit: int) -> list[Optional[int]]:
    if count <= limit:
        return list(range(count))
    half = max(1, limit // 2)
    return list(range(half)) + [None] + list(range(count - half, count))


def _format_tensor(port: Port, array: np.ndarray, indent: str) -> str:
    values = from_bf16(array) if port.dtype == "bf16" else array
    flat = values.reshape(-1)
    shape = port.shape if array.size == port.size else (array.size,)
    if flat.size == 0:
        return f"{indent}(no elements)\n"
    if not shape:
        return f"{indent}{_element_text(port, flat[0])}\n"
    cols = shape[-1]
    lead = shape[:-1]
    rows = flat.size // cols if cols else 0
    col_idx = _shown(cols, _MAX_COLS)
    row_idx = _shown(rows, _MAX_ROWS)
    labels: list[str] = []
    cells: list[list[str]] = []
    shown = 0
    for r in row_idx:
        if r is None:
            labels.append("...")
            cells.append(["" if c is None else "..." for c in col_idx])
            continue
        labels.append("[" + ", ".join(str(i) for i in np.unravel_index(r, lead)) + "]" if lead else "")
        line = []
        for c in col_idx:
            if c is None:
                line.append("...")
            else:
                line.append(_element_text(port, flat[r * cols + c]))
                shown += 1
        cells.append(line)
    label_w = max(len(label) for label in labels)
    widths = [3 if c is None else len(str(c)) for c in col_idx]
    for line in cells:
        widths = [max(w, len(cell)) for w, cell in zip(widths, line)]
    out = indent + " " * label_w + "".join(" " * (2 + w - len(h)) + h for w, h in zip(widths, ["" if c is None else str(c) for c in col_idx])) + "\n"
    for label, line in zip(labels, cells):
        out += indent + label.ljust(label_w) + "".join(" " * (2 + w - len(t)) + t for w, t in zip(widths, line)) + "\n"
    if shown < flat.size:
        out += f"{indent}(showing {shown} of {flat.size} elements)\n"
    return out


# ---- saving ------------------------------------------------------------------


def _save_name(name: str, index: int, taken: set[str]) -> str:
    base = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
    if base in ("", ".", ".."):
        base = f"output_{index}"
    candidate, k = base, 1
    while candidate in taken:
        candidate, k = f"{base}_{k}", k + 1
    taken.add(candidate)
    return candidate + ".npy"


def _saved_array(port: Port, array: np.ndarray) -> np.ndarray:
    # bf16 has no numpy type and is widened to float32; the sub-byte types
    # are saved as their raw bytes, as the tool saves them.
    if port.dtype == "bf16":
        return from_bf16(array)
    if port.dtype in ("i4", "e8cb") or port.dtype.startswith("dtype("):
        return array.reshape(-1)
    return array


# ---- the command -------------------------------------------------------------


def _render_compile_failure(path: str, text: bytes, e: CompileError) -> str:
    if e.line == 0:
        out = f"{path}: error: {e.message}"
        if e.code == 12:
            out += (
                f"\n{path}: note: the compiler refuses programs it cannot lower; a common cause is a missing "
                "result type of ops whose shape is not inferred (let y: f32[2, 3] = op(...))"
            )
        return out
    lines = text.split(b"\n")
    line = lines[e.line - 1] if e.line <= len(lines) else b""
    if line.endswith(b"\r"):
        line = line[:-1]
    pad = ""
    for i, c in enumerate(line[: max(e.column - 1, 0)]):
        if c == 0x09:
            pad += "\t"
        elif (c & 0xC0) != 0x80:
            pad += " "
    pad += " " * max(e.column - 1 - len(line), 0)
    number = str(e.line)
    return (
        f"{path}:{e.line}:{e.column}: error: {e.message}\n"
        f" {number} | {line.decode('utf-8', 'replace')}\n"
        f" {' ' * len(number)} | {pad}^"
    )


def run(path: str, inputs: Sequence[str], save_dir: Optional[str]) -> str:
    """Runs PATH with the given ``NAME=...`` inputs and returns the report ``tessary run`` prints."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise TessaryError(f"cannot open '{path}': {e.strerror}") from None
    compiled = data[:4] != b"TESS"
    if compiled:
        try:
            data = compile_text(data)
        except CompileError as e:
            raise _Failure(_render_compile_failure(path, data, e)) from None
    with Session(data) as session:
        filled = _fill_inputs(session, inputs)
        outputs = session.execute(*[array for array, _ in filled])
        k = session.kernel_count
        out = f"{path}  ({'compiled from text' if compiled else 'archive'}, {k} kernel call{'' if k == 1 else 's'})\n"
        if session.inputs:
            out += "\ninputs\n"
            for port, (_, origin) in zip(session.inputs, filled):
                out += f"  {port.name}  {port.dtype}{_shape_text(port.shape)}  {origin}\n"
        out += "\noutputs\n"
        if not session.outputs:
            out += "  (the program has no outputs)\n"
        for port, array in zip(session.outputs, outputs):
            out += f"  {port.name}  {port.dtype}{_shape_text(port.shape)}\n"
            out += _format_tensor(port, array, "    ")
        if save_dir is not None:
            try:
                os.makedirs(save_dir, exist_ok=True)
            except OSError as e:
                raise TessaryError(f"cannot create directory '{save_dir}': {e.strerror}") from None
            out += "\nsaved\n"
            taken: set[str] = set()
            for port, array in zip(session.outputs, outputs):
                target = os.path.join(save_dir, _save_name(port.name, port.index, taken))
                np.save(target, _saved_array(port, array), allow_pickle=False)
                out += f"  {port.name}  ->  {target}\n"
    return out


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m tessary", description="Run Tessary tensor programs (.tess text) and archives (.tsa)."
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    r = commands.add_parser(
        "run",
        help="run a program or an archive and print its outputs",
        description="Run a program or an archive and print its outputs.",
        epilog="Inputs not given are filled with 1, 2, 3, ... (element i gets 1 + i mod 8). "
        "Repeated runs with the same inputs are answered from the session's result memo.",
    )
    r.add_argument("path", metavar="PATH", help="program text (.tess, compiled first) or archive (.tsa)")
    r.add_argument(
        "-i",
        "--input",
        action="extend",
        nargs="+",
        default=[],
        metavar="NAME=VALUE",
        help="NAME=V1,V2,... (numbers; one number fills the tensor), NAME=FILE.npy or NAME=@FILE.npy, "
        "NAME=@FILE.bin (raw little-endian bytes); repeatable",
    )
    r.add_argument("-s", "--save", metavar="DIR", help="write every output to DIR/NAME.npy")
    args = parser.parse_args(argv)
    try:
        sys.stdout.write(run(args.path, args.input, args.save))
    except _Failure as e:
        print(e, file=sys.stderr)
        return 1
    except (TessaryError, ValueError, OSError) as e:
        print(f"tessary: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
