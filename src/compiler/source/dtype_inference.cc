/*
 * Infers a node's result element type from its operand types and an optional declared type: it
 * first checks that the operands which must share one type agree, then picks the result.
 */
#include "compiler/source/dtype_inference.h"

namespace tessary {

namespace {

bool binary_elementwise(OpKind k) {
  const auto d = static_cast<unsigned>(k);
  return (d >= 4 && d <= 9) || (d >= 35 && d <= 44);
}

// Positions [from, to) of `operands` that must agree, where present.
bool agree(std::span<const DTypeId> operands, std::size_t from, std::size_t to) {
  // Each later position is compared with `operands[from]`; for Where (from 1, to 3) only operand 2
  // is checked against operand 1, so the condition's type is free.
  for (std::size_t i = from + 1; i < to && i < operands.size(); ++i) {
    if (operands[i] != operands[from]) return false;
  }
  return true;
}

}  // namespace

CompileResult<DTypeId> infer_result_dtype(OpKind kind, std::span<const DTypeId> operands,
                                          std::optional<DTypeId> declared) {
  std::size_t same_from = 0, same_to = 0;  // the operands that must share one type
  if (binary_elementwise(kind) || kind == OpKind::Concat || kind == OpKind::Matmul) {
    same_to = 2;
  } else if (kind == OpKind::Gemm || kind == OpKind::FusedSwiglu) {
    same_to = 3;
  } else if (kind == OpKind::Where) {
    same_from = 1;
    same_to = 3;
  }
  // Kinds left at (0, 0) check nothing. The bound guard keeps `operands[from]` in range, as for a
  // Where with one operand.
  if (same_from < operands.size() && !agree(operands, same_from, same_to)) {
    return std::unexpected(CompileError::with_message(kDtypeMismatch));
  }

  // Cast and Dequantize take the declared type, defaulting to F32.
  if (kind == OpKind::Cast || kind == OpKind::Dequantize) return declared.value_or(DTypeId::F32);
  if (kind == OpKind::Where) return operands.size() > 1 ? operands[1] : DTypeId::F32;
  return operands.empty() ? DTypeId::F32 : operands[0];
}

}  // namespace tessary
