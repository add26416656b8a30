/*
 * Gives, for each kind of kernel call record, the buffers it uses in a fixed order, and gives each
 * call's data type. std::visit with an Overloaded set of lambdas dispatches on the record's
 * variant alternative. The static_asserts tie the variant's alternative order to RecordKind and
 * check that SplitBorrow's inline capacity is at least CallBuffers' capacity minus one. Optional
 * operands, namely a matmul addend, scale arrays and a codebook, are appended only when the call
 * uses them.
 */
#include "compute/kernel_call.h"

#include "compute/overloaded.h"
#include "compute/workspace.h"

namespace tessary {

// CallRecord's alternatives must sit at their RecordKind positions, since
// record_kind() and the descriptor table rely on it.
template <RecordKind K, class R>
constexpr bool at = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), CallRecord>, R>;
// Reordering or inserting an alternative in CallRecord makes compilation fail here, instead of
// record_kind() silently naming the wrong alternative.
static_assert(at<RecordKind::Unary, UnaryCall> && at<RecordKind::Binary, BinaryCall> &&
              at<RecordKind::Matmul, MatmulCall> && at<RecordKind::Gemm, GemmCall> && at<RecordKind::Conv, ConvCall> &&
              at<RecordKind::Im2col, Im2colCall> && at<RecordKind::Norm, NormCall> &&
              at<RecordKind::Reduce, ReduceCall> && at<RecordKind::Layout, LayoutCall> &&
              at<RecordKind::Transpose, TransposeCall> && at<RecordKind::Softmax, SoftmaxCall> &&
              at<RecordKind::Pool, PoolCall> && at<RecordKind::Attention, AttentionCall> &&
              at<RecordKind::DecodeAttention, DecodeAttentionCall> &&
              at<RecordKind::KvCacheWrite, KvCacheWriteCall> && at<RecordKind::Expand, ExpandCall> &&
              at<RecordKind::Rope, RopeCall> && at<RecordKind::Lrn, LrnCall> && at<RecordKind::Where, WhereCall> &&
              at<RecordKind::Gather, GatherCall> && at<RecordKind::Cast, CastCall> &&
              at<RecordKind::Dequantize, DequantizeCall> &&
              at<RecordKind::DequantActivation, DequantActivationCall> &&
              at<RecordKind::MatmulDequant, MatmulDequantCall> &&
              at<RecordKind::BroadcastBinary, BroadcastBinaryCall>);

// Lending every input of any call to its kernel stays inline.
static_assert(SplitBorrow::kInline >= CallBuffers::kCapacity - 1);

namespace {

// A fold expression pushes each reference in argument order, so every list below ends with the
// output buffer.
template <class... Refs>
CallBuffers list(const Refs&... refs) {
  CallBuffers out;
  (out.push(refs), ...);
  return out;
}

// Per-channel scale arrays are operands only when the call uses them.
template <class R>
bool uses_scale_arrays(const R& r) {
  // Both conditions must hold. A zero scale_count means no per-channel scales even when a buffer
  // is attached, and an absent buffer leaves nothing to list.
  return r.scale_count != 0 && r.scales.present();
}

}  // namespace

CallBuffers buffers(const KernelCall& call) {
  return std::visit(
      Overloaded{
          [](const UnaryCall& r) { return list(r.input, r.output); },
          [](const BinaryCall& r) { return list(r.a, r.b, r.output); },
          [](const MatmulCall& r) {
            // The addend is listed only for matmul kinds whose descriptor sets has_addend. The
            // output's position therefore depends on the kind: fourth in a, b, addend, output, and
            // third in a, b, output.
            return call_descriptor(r.kind).has_addend ? list(r.a, r.b, r.addend, r.output) : list(r.a, r.b, r.output);
          },
          [](const GemmCall& r) { return list(r.a, r.b, r.c, r.output); },
          [](const ConvCall& r) { return list(r.input, r.weight, r.output); },
          [](const Im2colCall& r) { return list(r.input, r.output); },
          [](const NormCall& r) { return list(r.x, r.second, r.third, r.fourth, r.output); },
          [](const ReduceCall& r) { return list(r.input, r.output); },
          [](const LayoutCall& r) { return list(r.input, r.output); },
          [](const TransposeCall& r) { return list(r.input, r.output); },
          [](const SoftmaxCall& r) { return list(r.input, r.output); },
          [](const PoolCall& r) { return list(r.input, r.output); },
          [](const AttentionCall& r) { return list(r.q, r.k, r.v, r.output); },
          [](const DecodeAttentionCall& r) {
            return list(r.q, r.past_k, r.past_v, r.new_k, r.new_v, r.visibility, r.output);
          },
          [](const KvCacheWriteCall& r) { return list(r.cache, r.rows, r.position, r.output); },
          [](const ExpandCall& r) { return list(r.input, r.output); },
          [](const RopeCall& r) { return list(r.x, r.cos, r.sin, r.output); },
          [](const LrnCall& r) { return list(r.input, r.output); },
          [](const WhereCall& r) { return list(r.cond, r.x, r.y, r.output); },
          [](const GatherCall& r) { return list(r.data, r.indices, r.output); },
          [](const CastCall& r) { return list(r.input, r.output); },
          [](const DequantizeCall& r) {
            // The codebook is never an operand of the dequantize kernel.
            return uses_scale_arrays(r) ? list(r.q, r.scales, r.zero_points, r.output) : list(r.q, r.output);
          },
          [](const DequantActivationCall& r) { return list(r.input, r.output); },
          [](const MatmulDequantCall& r) {
            // The list is built step by step because three optional groups may each be present or
            // absent. For example, with scales and an addend but no codebook, the list is a, w,
            // scales, zero_points, addend, output, which is six entries.
            CallBuffers out = list(r.a, r.w);
            if (uses_scale_arrays(r)) {
              out.push(r.scales);
              out.push(r.zero_points);
            }
            // Unlike the dequantize call, this call lists its codebook whenever one is present.
            if (r.codebook.present()) out.push(r.codebook);
            if (r.addend.present()) out.push(r.addend);
            out.push(r.output);
            return out;
          },
          [](const BroadcastBinaryCall& r) { return list(r.a, r.b, r.output); },
      },
      call.record());
}

// KvCacheWriteCall is the only record given a fixed type, U8. Every other record returns its own
// dtype field through the generic lambda, which overload resolution ranks below the exact
// non-template match.
DTypeId call_dtype(const KernelCall& call) {
  return std::visit(Overloaded{
                        [](const KvCacheWriteCall&) { return DTypeId::U8; },
                        [](const auto& r) { return r.dtype; },
                    },
                    call.record());
}

}  // namespace tessary
