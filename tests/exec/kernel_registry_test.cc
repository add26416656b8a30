// The dispatch table against the kernel families' lists it is built from.
//
// 1. For every variant and element type, dispatch runs a kernel exactly
//    where a family lists one for that variant and path, refuses with the
//    route's fixed message where one stands, and reports no kernel
//    elsewhere.
// 2. Every listed kernel has a row in the table below: a small call of its
//    variant with real operands. Run through dispatch (which lends the
//    operands from a workspace in the order of buffers(call)) it gives the
//    bytes the listed kernel gives when handed the same operands directly,
//    on every tier this machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "compute/cpu/elementwise/broadcast_binary.h"
#include "compute/cpu/elementwise/unary_binary.h"
#include "compute/cpu/kernel_args.h"
#include "compute/cpu/layout/kv_cache_write.h"
#include "compute/cpu/layout/layout_copy.h"
#include "compute/cpu/matmul/matmul_kernels.h"
#include "compute/cpu/norm/lrn.h"
#include "compute/cpu/norm/norm.h"
#include "compute/cpu/norm/reduce.h"
#include "compute/cpu/norm/softmax.h"
#include "compute/cpu/simd_path.h"
#include "exec/buffer_arena.h"
#include "exec/dispatch.h"

namespace tessary {
namespace {

using cpu::KernelEntry;
using cpu::KernelInput;
using cpu::KernelOutput;
using cpu::KernelPath;

// A call of `kind` with every field at its default and `dtype` where the
// record has one.
template <std::size_t I>
KernelCall default_record(CallKind kind, DTypeId dtype) {
  std::variant_alternative_t<I, CallRecord> r{};
  if constexpr (requires { r.kind = kind; }) r.kind = kind;
  if constexpr (requires { r.dtype = dtype; }) r.dtype = dtype;
  return KernelCall(r);
}

template <std::size_t... I>
KernelCall default_call(CallKind kind, DTypeId dtype, std::index_sequence<I...>) {
  using Make = KernelCall (*)(CallKind, DTypeId);
  constexpr Make makers[] = {&default_record<I>...};
  return makers[static_cast<std::size_t>(call_descriptor(kind).record)](kind, dtype);
}

KernelCall default_call(CallKind kind, DTypeId dtype) {
  return default_call(kind, dtype, std::make_index_sequence<std::variant_size_v<CallRecord>>());
}

// The routing of every variant, written out from the variant table: the
// byte-only and the type-generic variants; all others are float-capable.
KernelPath path_of(CallKind kind, DTypeId dtype) {
  const std::set<CallKind> byte_only = {CallKind::Bnot, CallKind::Succ, CallKind::Pred,
                                        CallKind::Xor,  CallKind::And,  CallKind::Or};
  const std::set<CallKind> generic = {CallKind::DecodeAttention,
                                      CallKind::KvCacheWrite,
                                      CallKind::DecodeAttentionValid,
                                      CallKind::Gather,
                                      CallKind::Cast,
                                      CallKind::Dequantize,
                                      CallKind::DequantActivation,
                                      CallKind::MatmulActivation,
                                      CallKind::MatmulAdd,
                                      CallKind::MatmulAddActivation,
                                      CallKind::MatmulDequant};
  if (byte_only.contains(kind)) return KernelPath::Byte;
  if (generic.contains(kind)) return KernelPath::Any;
  return is_compute_type(dtype) ? KernelPath::Float : KernelPath::Byte;
}

const KernelEntry* listed(CallKind kind, KernelPath path) {
  for (const KernelEntry& e : cpu::kernel_entries()) {
    if (e.kind == kind && e.path == path) return &e;
  }
  return nullptr;
}

TEST(KernelRegistry, DispatchRunsExactlyTheListedKernels) {
  std::vector<std::uint8_t> tags;
  for (unsigned t = 0; t <= 12; ++t) tags.push_back(static_cast<std::uint8_t>(t));
  tags.push_back(255);
  for (std::size_t k = 0; k < kCallKindCount; ++k) {
    const auto kind = static_cast<CallKind>(k);
    const cpu::RouteRow& route = cpu::route_rows()[k];
    ASSERT_EQ(route.kind, kind);
    EXPECT_EQ(route_of(kind).routing, route.routing) << call_kind_name(kind);
    for (std::uint8_t tag : tags) {
      const auto dtype = static_cast<DTypeId>(tag);
      const KernelCall call = default_call(kind, dtype);
      SCOPED_TRACE(std::string(call_kind_name(kind)) + " dtype " + std::to_string(tag));
      BufferArena arena;  // binds nothing: a kernel that runs fails to borrow its output
      const auto r = dispatch(call, arena);
      ASSERT_FALSE(r.has_value());
      if (call_dtype(call) == DTypeId::F64) {
        EXPECT_EQ(r.error().message, kMsgF64NotCompute);
        continue;
      }
      const KernelPath path = path_of(kind, call_dtype(call));
      const std::string_view refusal = path == KernelPath::Byte ? route.byte_refusal : route.float_refusal;
      const KernelEntry* entry = listed(kind, path);
      if (!refusal.empty()) {
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(r.error(), BackendError::unsupported(refusal));
      } else if (entry != nullptr) {
        EXPECT_EQ(r.error(), BackendError::buffer_error(kSlotNone)) << "the listed kernel did not run";
        EXPECT_EQ(path == KernelPath::Byte ? route_of(kind).byte_path : route_of(kind).float_path, entry->fn);
      } else {
        EXPECT_EQ(r.error(), BackendError::unsupported(kMsgNoKernel));
      }
    }
  }
}

TEST(KernelRegistry, RefusalsAreTheFixedMessages) {
  const std::pair<CallKind, std::pair<std::string_view, std::string_view>> refusals[] = {
      {CallKind::FusedSwiglu,
       {"FusedSwiGlu: expected desugaring to Silu(x·Wg)⊙(x·Wu); degenerate node reached lowering", ""}},
      {CallKind::Clip,
       {"Clip: expected desugaring to Min(Max(x,lo),hi); degenerate node reached lowering",
        "Clip: (min, max) bounds not represented in UnaryCall"}},
      {CallKind::Im2col, {"", "im2col/col2im: float-only (byte-ring patch gather is not defined)"}},
      {CallKind::Col2im, {"", "im2col/col2im: float-only (byte-ring patch gather is not defined)"}},
      {CallKind::RotaryEmbedding, {"", "RotaryEmbedding: float-only (byte-ring rotation is not defined)"}},
      {CallKind::Lrn, {"", "Lrn: float-only (byte-ring LRN is not defined)"}},
      {CallKind::BroadcastBinary, {"", "broadcast_binary: float-only (byte-domain broadcast not fused)"}},
  };
  std::size_t with_refusal = 0;
  for (const cpu::RouteRow& route : cpu::route_rows()) {
    if (!route.float_refusal.empty() || !route.byte_refusal.empty()) ++with_refusal;
  }
  EXPECT_EQ(with_refusal, std::size(refusals));
  for (const auto& [kind, messages] : refusals) {
    EXPECT_EQ(route_of(kind).float_refusal, messages.first) << call_kind_name(kind);
    EXPECT_EQ(route_of(kind).byte_refusal, messages.second) << call_kind_name(kind);
  }
}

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

// One row of the table: a call whose references name slots 1, 2, ... for
// its inputs (in the order of buffers(call)) and kOut for its output, the
// input bytes (nothing for an absent optional operand), and the output size.
struct Row {
  std::optional<KernelCall> call;
  std::vector<std::optional<std::vector<std::uint8_t>>> inputs;
  std::size_t out_bytes = 0;
};

constexpr std::uint32_t kOut = 9;

// Builds a row's operands: each operand takes the next slot.
class Operands {
 public:
  explicit Operands(DTypeId dtype) : dtype_(dtype) {}
  // count elements of the row's type, distinct small values.
  BufferRef values(std::size_t count, float scale = 1.0f) {
    std::vector<std::uint8_t> bytes(count * *element_width(dtype_));
    for (std::size_t i = 0; i < count; ++i) {
      const float v = scale * (static_cast<float>((i * 7 + row_.inputs.size() * 3) % 11) - 4.5f) * 0.25f;
      if (dtype_ == DTypeId::F32) {
        std::memcpy(bytes.data() + 4 * i, &v, 4);
      } else {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + row_.inputs.size() * 11 + 5);
      }
    }
    return raw(std::move(bytes));
  }
  BufferRef raw(std::vector<std::uint8_t> bytes) {
    row_.inputs.push_back(std::move(bytes));
    return BufferRef::whole(static_cast<std::uint32_t>(row_.inputs.size()));
  }
  BufferRef absent() {
    row_.inputs.push_back(std::nullopt);
    return BufferRef::absent();
  }
  Row finish(KernelCall call, std::size_t out_elements) {
    row_.call = std::move(call);
    row_.out_bytes = out_elements * *element_width(dtype_);
    return std::move(row_);
  }

 private:
  DTypeId dtype_;
  Row row_;
};

std::uint32_t f32_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The table: a small call of every variant a family lists a kernel for.
// Adding a kernel for a new variant adds its row here.
std::optional<Row> row_for(CallKind kind, DTypeId dtype) {
  Operands ops(dtype);
  const BufferRef out = BufferRef::whole(kOut);
  switch (call_descriptor(kind).record) {
    case RecordKind::Unary: {
      UnaryCall c{.kind = kind, .n = 6, .dtype = dtype};
      c.input = ops.values(6, 3.0f);
      c.output = out;
      return ops.finish(c, 6);
    }
    case RecordKind::Binary: {
      BinaryCall c{.kind = kind, .n = 6, .dtype = dtype};
      c.a = ops.values(6);
      c.b = kind == CallKind::Concat ? ops.values(5) : ops.values(6, -2.0f);
      c.output = out;
      return ops.finish(c, kind == CallKind::Concat ? 11 : 6);
    }
    case RecordKind::BroadcastBinary: {
      BroadcastBinaryCall c{.rank = 2, .op = 1, .order = true, .dtype = dtype, .in_dims = {1, 3}, .out_dims = {2, 3}};
      c.a = ops.values(3);
      c.b = ops.values(6);
      c.output = out;
      return ops.finish(c, 6);
    }
    case RecordKind::Softmax: {
      SoftmaxCall c{.kind = kind, .rows = 2, .cols = 4, .dtype = dtype};
      c.input = ops.values(8, 4.0f);
      c.output = out;
      return ops.finish(c, 8);
    }
    case RecordKind::Reduce: {
      ReduceCall c{.kind = kind, .n = 6, .rank = 2, .axes = 0b10, .dtype = dtype, .dims = {2, 3}};
      c.input = ops.values(6);
      c.output = out;
      return ops.finish(c, 2);
    }
    case RecordKind::Norm: {
      NormCall c{.kind = kind, .rows = 2, .features = 4, .dtype = dtype};
      c.x = ops.values(8, 2.0f);
      if (kind == CallKind::AddRmsNorm) {
        c.second = ops.values(8);  // residual
        c.third = ops.absent();
        c.fourth = ops.values(4);  // gamma
      } else if (kind == CallKind::RmsNorm) {
        c.second = ops.values(4);  // gamma; no beta
        c.third = ops.absent();
        c.fourth = ops.absent();
      } else {
        const bool grouped = kind != CallKind::LayerNorm;
        c.channels = grouped ? 2 : 0;
        c.groups = grouped ? 2 : 0;
        c.second = ops.values(grouped ? 2 : 4);  // gamma
        c.third = ops.values(grouped ? 2 : 4);   // beta
        c.fourth = ops.absent();
      }
      c.output = out;
      return ops.finish(c, 8);
    }
    case RecordKind::Lrn: {
      LrnCall c{.batch = 1, .channels = 3, .spatial = 2, .size = 3, .dtype = dtype};
      c.alpha = f32_bits(0.5f);
      c.beta = f32_bits(0.75f);
      c.bias = f32_bits(1.0f);
      c.input = ops.values(6);
      c.output = out;
      return ops.finish(c, 6);
    }
    case RecordKind::Matmul: {
      MatmulCall c{.kind = kind, .m = 2, .k = 3, .n = 4, .dtype = dtype};
      c.a = ops.values(6);
      c.b = ops.values(12);
      if (call_descriptor(kind).has_addend) c.addend = ops.values(8);
      if (call_descriptor(kind).has_act) c.act = 3;  // silu
      c.output = out;
      return ops.finish(c, 8);
    }
    case RecordKind::Gemm: {
      GemmCall c{.m = 2, .k = 3, .n = 4, .alpha = f32_bits(1.5f), .beta = f32_bits(-0.5f), .dtype = dtype};
      c.a = ops.values(6);
      c.b = ops.values(12);
      c.c = ops.values(8);
      c.output = out;
      return ops.finish(c, 8);
    }
    case RecordKind::Layout: {
      LayoutCall c{.kind = kind, .n = 6, .dtype = dtype};
      c.input = ops.values(7);
      c.output = out;
      return ops.finish(c, 6);
    }
    case RecordKind::KvCacheWrite: {
      KvCacheWriteCall c{.groups = 2, .bucket_rows = 3, .new_rows = 1, .row_bytes = 4};
      c.cache = ops.raw(std::vector<std::uint8_t>(24, 0x11));
      c.rows = ops.raw({1, 2, 3, 4, 5, 6, 7, 8});
      c.position = ops.raw({5, 0, 0, 0});
      c.output = out;
      Row r = ops.finish(c, 0);
      r.out_bytes = 24;
      return r;
    }
    default: return std::nullopt;
  }
}

template <class R>
using Typed = BackendResult<void> (*)(const cpu::KernelArgs<R>&);

// The kernel a family lists for (kind, path), as its typed function.
template <class R>
Typed<R> listed_kernel(CallKind kind, KernelPath path) {
  Typed<R> found = nullptr;
  using namespace cpu;
#define TESSARY_LISTED(k, p, kernel)                                   \
  if constexpr (std::is_same_v<decltype(&kernel), Typed<R>>) {         \
    if (kind == CallKind::k && path == KernelPath::p) found = &kernel; \
  }
#define TESSARY_KERNEL(k, p, kernel) TESSARY_LISTED(k, p, kernel)
#include "compute/cpu/elementwise/registry.inc"
#define TESSARY_KERNEL(k, p, kernel) TESSARY_LISTED(k, p, kernel)
#include "compute/cpu/matmul/registry.inc"
#define TESSARY_KERNEL(k, p, kernel) TESSARY_LISTED(k, p, kernel)
#include "compute/cpu/norm/registry.inc"
#define TESSARY_KERNEL(k, p, kernel) TESSARY_LISTED(k, p, kernel)
#include "compute/cpu/layout/registry.inc"
#undef TESSARY_LISTED
  return found;
}

// The listed kernel handed the row's operands directly.
std::vector<std::uint8_t> run_directly(const Row& row, KernelPath path) {
  std::vector<std::uint8_t> out(row.out_bytes, 0xA5);
  std::visit(
      [&](const auto& rec) {
        using R = std::remove_cvref_t<decltype(rec)>;
        const Typed<R> kernel = listed_kernel<R>(rec.kind, path);
        ASSERT_NE(kernel, nullptr);
        cpu::KernelArgs<R> args{rec};
        for (std::size_t i = 0; i < row.inputs.size(); ++i) {
          if (row.inputs[i]) args.in[i] = KernelInput{*row.inputs[i], static_cast<std::uint32_t>(i + 1)};
        }
        args.out = KernelOutput{out, kOut};
        ASSERT_TRUE(kernel(args).has_value());
      },
      row.call->record());
  return out;
}

// The row through dispatch, its operands lent from a workspace.
std::vector<std::uint8_t> run_dispatched(const Row& row) {
  SlotWorkspace ws;
  ws.slots.resize(kOut + 1);
  for (std::size_t i = 0; i < row.inputs.size(); ++i) ws.slots[i + 1] = row.inputs[i];
  ws.slots[kOut] = std::vector<std::uint8_t>(row.out_bytes, 0xA5);
  const auto r = dispatch(*row.call, ws);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return *ws.slots[kOut];
}

TEST(KernelRegistry, EveryListedKernelRunsThroughDispatchAsDirectly) {
  for (cpu::SimdPath tier : cpu::kAllTiers) {
    if (!cpu::force_simd_path(tier)) continue;
    for (const KernelEntry& e : cpu::kernel_entries()) {
      SCOPED_TRACE(std::string(call_kind_name(e.kind)) + " path " + std::to_string(static_cast<int>(e.path)) +
                   " tier " + std::to_string(static_cast<int>(tier)));
      const auto row = row_for(e.kind, e.path == KernelPath::Byte ? DTypeId::U8 : DTypeId::F32);
      ASSERT_TRUE(row.has_value()) << "no test row for " << e.name;
      // The row names its operands in the order buffers() gives them.
      const CallBuffers refs = buffers(*row->call);
      ASSERT_EQ(refs.inputs().size(), row->inputs.size());
      const std::vector<std::uint8_t> direct = run_directly(*row, e.path);
      if (HasFatalFailure()) break;
      const std::vector<std::uint8_t> dispatched = run_dispatched(*row);
      EXPECT_EQ(dispatched, direct);
      EXPECT_TRUE(std::any_of(direct.begin(), direct.end(), [](std::uint8_t b) { return b != 0xA5; }))
          << "the kernel wrote nothing";
    }
  }
  cpu::force_simd_path(std::nullopt);
}

}  // namespace
}  // namespace tessary
