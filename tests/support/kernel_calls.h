#pragma once
// Real calls of every variant the CPU backend lists a kernel for, with their
// operand bytes, at a chosen size, and a workspace to run them from. Shared
// by the kernel registry tests (small shapes) and the registry benchmark
// (large ones), so every listed kernel is both tested and measured.
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compute/kernel_call.h"
#include "compute/workspace.h"
#include "types/dtype.h"

namespace tessary::testing {

// A workspace over one byte array per slot, for calls whose operands all
// sit in distinct slots.
class SlotWorkspace final : public Workspace {
 public:
  std::vector<std::optional<std::vector<std::uint8_t>>> slots;

  ReadBytes read(const BufferRef& ref) const override {
    if (!bound(ref)) return {};
    return *slots[ref.slot];
  }
  WriteBytes write(const BufferRef& ref) override {
    if (!bound(ref)) return {};
    return *slots[ref.slot];
  }
  std::optional<SplitBorrow> split_borrow(const BufferRef& output, std::span<const BufferRef> inputs) override {
    if (!bound(output)) return std::nullopt;
    SplitBorrow sb;
    for (const BufferRef& in : inputs) {
      if (!bound(in) || in.slot == output.slot) return std::nullopt;
      sb.push(*slots[in.slot]);
    }
    sb.output = *slots[output.slot];
    return sb;
  }

 private:
  bool bound(const BufferRef& r) const { return r.slot < slots.size() && slots[r.slot].has_value(); }
};

// A call whose references name slots 1, 2, ... for its inputs (in the order
// of buffers(call)) and kCaseOut for its output, the input bytes (nothing
// for an absent optional operand) and the output's size.
struct KernelCallCase {
  std::optional<KernelCall> call;
  std::vector<std::optional<std::vector<std::uint8_t>>> inputs;
  std::size_t out_bytes = 0;

  // A workspace holding the inputs and an output filled with `fill`.
  SlotWorkspace workspace(std::uint8_t fill) const;
};

inline constexpr std::uint32_t kCaseOut = 9;

inline SlotWorkspace KernelCallCase::workspace(std::uint8_t fill) const {
  SlotWorkspace ws;
  ws.slots.resize(kCaseOut + 1);
  for (std::size_t i = 0; i < inputs.size(); ++i) ws.slots[i + 1] = inputs[i];
  ws.slots[kCaseOut] = std::vector<std::uint8_t>(out_bytes, fill);
  return ws;
}

namespace kernel_calls_detail {

// Builds a case's operands: each operand takes the next slot.
class Operands {
 public:
  explicit Operands(DTypeId dtype) : dtype_(dtype) {}
  // count elements of the case's type, small values that vary by position.
  BufferRef values(std::size_t count, float scale = 1.0f) {
    const std::size_t salt = c_.inputs.size();
    std::vector<std::uint8_t> bytes(count * element_width(dtype_).value_or(1));
    for (std::size_t i = 0; i < count; ++i) {
      if (dtype_ == DTypeId::F32) {
        const float v = scale * (static_cast<float>((i * 7 + salt * 3) % 11) - 4.5f) * 0.25f;
        std::memcpy(bytes.data() + 4 * i, &v, 4);
      } else {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + salt * 11 + 5);
      }
    }
    return raw(std::move(bytes));
  }
  BufferRef raw(std::vector<std::uint8_t> bytes) {
    c_.inputs.push_back(std::move(bytes));
    return BufferRef::whole(static_cast<std::uint32_t>(c_.inputs.size()));
  }
  BufferRef absent() {
    c_.inputs.push_back(std::nullopt);
    return BufferRef::absent();
  }
  KernelCallCase finish(KernelCall call, std::size_t out_bytes) {
    c_.call = std::move(call);
    c_.out_bytes = out_bytes;
    return std::move(c_);
  }
  std::size_t bytes(std::size_t elements) const { return elements * element_width(dtype_).value_or(1); }

 private:
  DTypeId dtype_;
  KernelCallCase c_;
};

inline std::uint32_t f32_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace kernel_calls_detail

// A call of `kind` in `dtype` over a [rows, cols] tensor (cols even): rows x
// cols elements for the element-wise and copy kernels, rows of cols for the
// row-wise ones, an [rows, cols] x [cols, cols] product, rows groups of a
// cache of 4 rows of cols bytes. Nothing for a variant no case is written
// for: a kernel listed for such a variant needs its case here.
inline std::optional<KernelCallCase> kernel_call_case(CallKind kind, DTypeId dtype, std::uint32_t rows,
                                                      std::uint32_t cols) {
  using namespace kernel_calls_detail;
  Operands ops(dtype);
  const BufferRef out = BufferRef::whole(kCaseOut);
  const std::uint64_t count = std::uint64_t{rows} * cols;
  switch (call_descriptor(kind).record) {
    case RecordKind::Unary: {
      UnaryCall c{.kind = kind, .n = count, .dtype = dtype};
      c.input = ops.values(count, 3.0f);
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Binary: {
      BinaryCall c{.kind = kind, .n = count, .dtype = dtype};
      c.a = ops.values(count);
      c.b = kind == CallKind::Concat ? ops.values(count - 1) : ops.values(count, -2.0f);
      c.output = out;
      return ops.finish(c, ops.bytes(kind == CallKind::Concat ? 2 * count - 1 : count));
    }
    case RecordKind::BroadcastBinary: {
      BroadcastBinaryCall c{.rank = 2, .op = 1, .order = true, .dtype = dtype, .in_dims = {1, cols}, .out_dims = {rows, cols}};
      c.a = ops.values(cols);
      c.b = ops.values(count);
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Softmax: {
      SoftmaxCall c{.kind = kind, .rows = rows, .cols = cols, .dtype = dtype};
      c.input = ops.values(count, 4.0f);
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Reduce: {
      ReduceCall c{.kind = kind, .n = count, .rank = 2, .axes = 0b10, .dtype = dtype, .dims = {rows, cols}};
      c.input = ops.values(count);
      c.output = out;
      return ops.finish(c, ops.bytes(rows));
    }
    case RecordKind::Norm: {
      NormCall c{.kind = kind, .rows = rows, .features = cols, .dtype = dtype};
      c.x = ops.values(count, 2.0f);
      if (kind == CallKind::AddRmsNorm) {
        c.second = ops.values(count);  // residual
        c.third = ops.absent();
        c.fourth = ops.values(cols);  // gamma
      } else if (kind == CallKind::RmsNorm) {
        c.second = ops.values(cols);  // gamma; no beta
        c.third = ops.absent();
        c.fourth = ops.absent();
      } else {
        const bool grouped = kind != CallKind::LayerNorm;
        c.channels = grouped ? 2 : 0;
        c.groups = grouped ? 2 : 0;
        c.second = ops.values(grouped ? 2 : cols);  // gamma
        c.third = ops.values(grouped ? 2 : cols);   // beta
        c.fourth = ops.absent();
      }
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Lrn: {
      LrnCall c{.batch = 1, .channels = rows, .spatial = cols, .size = 3, .dtype = dtype};
      c.alpha = f32_bits(0.5f);
      c.beta = f32_bits(0.75f);
      c.bias = f32_bits(1.0f);
      c.input = ops.values(count);
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Matmul: {
      MatmulCall c{.kind = kind, .m = rows, .k = cols, .n = cols, .dtype = dtype};
      c.a = ops.values(count);
      c.b = ops.values(std::uint64_t{cols} * cols);
      if (call_descriptor(kind).has_addend) c.addend = ops.values(count);
      if (call_descriptor(kind).has_act) c.act = 3;  // silu
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Gemm: {
      GemmCall c{.m = rows, .k = cols, .n = cols, .alpha = f32_bits(1.5f), .beta = f32_bits(-0.5f), .dtype = dtype};
      c.a = ops.values(count);
      c.b = ops.values(std::uint64_t{cols} * cols);
      c.c = ops.values(count);
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::Layout: {
      LayoutCall c{.kind = kind, .n = count, .dtype = dtype};
      c.input = ops.values(count + 1);
      c.output = out;
      return ops.finish(c, ops.bytes(count));
    }
    case RecordKind::KvCacheWrite: {
      KvCacheWriteCall c{.groups = rows, .bucket_rows = 4, .new_rows = 1, .row_bytes = cols};
      std::vector<std::uint8_t> fresh(std::size_t{rows} * cols);
      for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<std::uint8_t>(i * 13 + 1);
      c.cache = ops.raw(std::vector<std::uint8_t>(std::size_t{rows} * 4 * cols, 0x11));
      c.rows = ops.raw(std::move(fresh));
      c.position = ops.raw({5, 0, 0, 0});
      c.output = out;
      return ops.finish(c, std::size_t{rows} * 4 * cols);
    }
    default: return std::nullopt;
  }
}

}  // namespace tessary::testing
