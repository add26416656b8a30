#pragma once
// Element types of op results. An op node takes the element type its kind
// fixes from the operands: the first operand's for element-wise ops
// (comparisons included: they write 1 or 0 in that type), layout and
// gather (the data's), reductions, norms, matmul and the cache write (the
// cache's); the second operand's for `where` (its first is the condition).
// A cast or dequantize writes the type its attribute names, f32 when none
// does, and an op without operands gives f32. Programs written as text have
// only f32 values, so every result there is f32.
#include <optional>
#include <span>

#include "compiler/source/compile_error.h"
#include "graph/op_kind.h"
#include "types/dtype.h"

namespace tessary {

inline constexpr std::string_view kDtypeMismatch = "op: dtype mismatch";

// `operands` holds each operand's element type, in operand order. Operands
// that must share the result's type and do not (the two sides of an
// element-wise binary op, of concat, matmul, gemm and fused_swiglu, and the
// two values of `where`) fail with kDtypeMismatch.
CompileResult<DTypeId> infer_result_dtype(OpKind kind, std::span<const DTypeId> operands,
                                          std::optional<DTypeId> declared);

}  // namespace tessary
