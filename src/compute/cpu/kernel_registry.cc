#include "compute/cpu/kernel_registry.h"

#include <array>

#include "compute/cpu/elementwise/kernels.h"
#include "compute/cpu/kernel_args.h"
#include "compute/cpu/layout/kernels.h"
#include "compute/cpu/matmul/kernels.h"
#include "compute/cpu/norm/kernels.h"

namespace tessary::cpu {
namespace {

template <class F>
struct KernelRecord;
template <class R>
struct KernelRecord<BackendResult<void> (*)(const KernelArgs<R>&)> {
  using type = R;
};

template <class R>
constexpr RecordKind record_kind_of() {
  return static_cast<RecordKind>(CallRecord(R{}).index());
}

// Absent references that buffers(call) keeps are optional operands only in
// a NormCall (gamma and beta, and add_rms_norm's fourth): there they reach
// the kernel as empty inputs with id kSlotNone. Anywhere else an absent
// reference fails the borrow like any unbound slot.
constexpr bool absent_is_optional(RecordKind record) { return record == RecordKind::Norm; }

// Borrows the call's references from the workspace: the output writable, the
// inputs in the order of buffers(call). A borrow the workspace refuses is
// the output's buffer error.
template <class R>
BackendResult<void> lend(const KernelCall& call, Workspace& ws, KernelArgs<R>& args) {
  const CallBuffers refs = buffers(call);
  const BufferRef& output = refs.output();
  const std::span<const BufferRef> inputs = refs.inputs();
  constexpr bool optional = absent_is_optional(record_kind_of<R>());
  std::array<BufferRef, kMaxKernelInputs> lent{};
  std::size_t count = 0;
  for (const BufferRef& r : inputs) {
    if (!optional || r.present()) lent[count++] = r;
  }
  auto sb = ws.split_borrow(output, std::span<const BufferRef>(lent.data(), count));
  if (!sb) return std::unexpected(BackendError::buffer_error(output.slot));
  for (std::size_t i = 0, j = 0; i < inputs.size(); ++i) {
    if (optional && !inputs[i].present()) continue;  // stays empty, id kSlotNone
    args.in[i] = KernelInput{sb->input(j++), inputs[i].slot};
  }
  args.out = KernelOutput{sb->output, output.slot};
  return {};
}

template <auto Kernel>
BackendResult<void> run_kernel(const KernelCall& call, Workspace& ws) {
  using R = typename KernelRecord<decltype(Kernel)>::type;
  const R* rec = call.get_if<R>();
  if (rec == nullptr) return std::unexpected(BackendError::unsupported(kMsgNoKernel));
  KernelArgs<R> args{*rec};
  if (auto ok = lend(call, ws, args); !ok) return ok;
  return Kernel(args);
}

template <auto Kernel>
constexpr RecordKind kernel_record() {
  return record_kind_of<typename KernelRecord<decltype(Kernel)>::type>();
}

struct ListedKernel {
  KernelEntry entry;
  RecordKind record;  // the record the kernel takes
};

#define TESSARY_LISTED(kind, path, kernel) \
  ListedKernel{{CallKind::kind, KernelPath::path, &run_kernel<&kernel>, #kernel}, kernel_record<&kernel>()},

constexpr auto kListed = std::to_array<ListedKernel>({
#define TESSARY_KERNEL(kind, path, kernel) TESSARY_LISTED(kind, path, kernel)
#include "compute/cpu/elementwise/registry.inc"
#define TESSARY_KERNEL(kind, path, kernel) TESSARY_LISTED(kind, path, kernel)
#include "compute/cpu/matmul/registry.inc"
#define TESSARY_KERNEL(kind, path, kernel) TESSARY_LISTED(kind, path, kernel)
#include "compute/cpu/norm/registry.inc"
#define TESSARY_KERNEL(kind, path, kernel) TESSARY_LISTED(kind, path, kernel)
#include "compute/cpu/layout/registry.inc"
});
#undef TESSARY_LISTED

constexpr auto kRoutes = std::to_array<RouteRow>({
#define TESSARY_ROUTE(kind, routing, float_refusal, byte_refusal) \
  RouteRow{CallKind::kind, Routing::routing, float_refusal, byte_refusal},
#include "compute/cpu/call_routes.inc"
#undef TESSARY_ROUTE
});

constexpr bool routes_cover_every_variant() {
  if (kRoutes.size() != kCallKindCount) return false;
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    if (static_cast<std::size_t>(kRoutes[i].kind) != i) return false;
  }
  return true;
}
static_assert(routes_cover_every_variant(), "call_routes.inc: one row per variant, in CallKind order");

constexpr bool path_fits(Routing routing, KernelPath path) {
  switch (routing) {
    case Routing::FloatCapable: return path == KernelPath::Float || path == KernelPath::Byte;
    case Routing::ByteOnly: return path == KernelPath::Byte;
    case Routing::TypeGeneric: return path == KernelPath::Any;
  }
  return false;
}

// Every listed kernel takes its variant's record, runs on a path its
// variant's routing has, where no refusal stands and no other kernel is
// listed.
constexpr bool listed_kernels_fit_their_routes() {
  for (std::size_t i = 0; i < kListed.size(); ++i) {
    const KernelEntry& e = kListed[i].entry;
    if (kListed[i].record != call_descriptor(e.kind).record) return false;
    const RouteRow& route = kRoutes[static_cast<std::size_t>(e.kind)];
    if (!path_fits(route.routing, e.path)) return false;
    const std::string_view refusal = e.path == KernelPath::Byte ? route.byte_refusal : route.float_refusal;
    if (!refusal.empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kListed[j].entry.kind == e.kind && kListed[j].entry.path == e.path) return false;
    }
  }
  return true;
}
static_assert(listed_kernels_fit_their_routes(),
              "a family list names a kernel of another record, on a path its variant does not have, "
              "where a refusal stands, or twice");

constexpr auto kEntries = [] {
  std::array<KernelEntry, kListed.size()> entries{};
  for (std::size_t i = 0; i < kListed.size(); ++i) entries[i] = kListed[i].entry;
  return entries;
}();

}  // namespace

std::span<const KernelEntry> kernel_entries() { return kEntries; }

std::span<const RouteRow, kCallKindCount> route_rows() { return std::span<const RouteRow, kCallKindCount>(kRoutes); }

}  // namespace tessary::cpu
