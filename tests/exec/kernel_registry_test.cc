// The dispatch table against the kernel families' lists it is built from.
//
// 1. For every variant and element type, dispatch runs a kernel exactly
//    where a family lists one for that variant and path, refuses with the
//    route's fixed message where one stands, and reports no kernel
//    elsewhere.
// 2. Every listed kernel has a case in support/kernel_calls.h: a real call
//    of its variant with its operands. Run through dispatch (which lends the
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

#include "compute/cpu/elementwise/kernels.h"
#include "compute/cpu/kernel_args.h"
#include "compute/cpu/layout/kernels.h"
#include "compute/cpu/matmul/kernels.h"
#include "compute/cpu/norm/kernels.h"
#include "compute/cpu/simd_path.h"
#include "exec/buffer_arena.h"
#include "exec/dispatch.h"
#include "support/kernel_calls.h"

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

// The listed kernel handed the case's operands directly.
std::vector<std::uint8_t> run_directly(const testing::KernelCallCase& c, KernelPath path) {
  std::vector<std::uint8_t> out(c.out_bytes, 0xA5);
  std::visit(
      [&](const auto& rec) {
        using R = std::remove_cvref_t<decltype(rec)>;
        const Typed<R> kernel = listed_kernel<R>(rec.kind, path);
        ASSERT_NE(kernel, nullptr);
        cpu::KernelArgs<R> args{rec};
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
          if (c.inputs[i]) args.in[i] = KernelInput{*c.inputs[i], static_cast<std::uint32_t>(i + 1)};
        }
        args.out = KernelOutput{out, testing::kCaseOut};
        ASSERT_TRUE(kernel(args).has_value());
      },
      c.call->record());
  return out;
}

// The case through dispatch, its operands lent from a workspace.
std::vector<std::uint8_t> run_dispatched(const testing::KernelCallCase& c) {
  testing::SlotWorkspace ws = c.workspace(0xA5);
  const auto r = dispatch(*c.call, ws);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return *ws.slots[testing::kCaseOut];
}

TEST(KernelRegistry, EveryListedKernelRunsThroughDispatchAsDirectly) {
  for (cpu::SimdPath tier : cpu::kAllTiers) {
    if (!cpu::force_simd_path(tier)) continue;
    for (const KernelEntry& e : cpu::kernel_entries()) {
      SCOPED_TRACE(std::string(call_kind_name(e.kind)) + " path " + std::to_string(static_cast<int>(e.path)) +
                   " tier " + std::to_string(static_cast<int>(tier)));
      // Rows of 6 and 5 elements reach no vector width; 3 rows of 34 pass
      // several, with a tail.
      for (auto [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{2, 6}, {3, 34}}) {
        const auto c = testing::kernel_call_case(e.kind, e.path == KernelPath::Byte ? DTypeId::U8 : DTypeId::F32,
                                                 rows, cols);
        ASSERT_TRUE(c.has_value()) << "no call case for " << e.name;
        // The case names its operands in the order buffers() gives them.
        const CallBuffers refs = buffers(*c->call);
        ASSERT_EQ(refs.inputs().size(), c->inputs.size());
        const std::vector<std::uint8_t> direct = run_directly(*c, e.path);
        if (HasFatalFailure()) break;
        const std::vector<std::uint8_t> dispatched = run_dispatched(*c);
        EXPECT_EQ(dispatched, direct);
        EXPECT_TRUE(std::any_of(direct.begin(), direct.end(), [](std::uint8_t b) { return b != 0xA5; }))
            << "the kernel wrote nothing";
      }
    }
  }
  cpu::force_simd_path(std::nullopt);
}

}  // namespace
}  // namespace tessary
