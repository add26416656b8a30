#include "exec/dispatch.h"

#include <array>

#include "types/dtype.h"

namespace tessary {

namespace {

// One route per variant: its routing and refusals from the route rows, its
// kernels from the families' lists. A path with neither stays null and is
// reported as kMsgNoKernel, so such a call fails its run cleanly instead of
// reaching an undefined path.
std::array<Route, kCallKindCount> build_routes() {
  std::array<Route, kCallKindCount> t{};
  for (const cpu::RouteRow& row : cpu::route_rows()) {
    Route& r = t[static_cast<std::size_t>(row.kind)];
    r.routing = row.routing;
    r.float_refusal = row.float_refusal;
    r.byte_refusal = row.byte_refusal;
  }
  for (const cpu::KernelEntry& e : cpu::kernel_entries()) {
    Route& r = t[static_cast<std::size_t>(e.kind)];
    (e.path == cpu::KernelPath::Byte ? r.byte_path : r.float_path) = e.fn;
  }
  return t;
}

const std::array<Route, kCallKindCount>& routes() {
  static const std::array<Route, kCallKindCount> table = build_routes();
  return table;
}

}  // namespace

const Route& route_of(CallKind kind) { return routes()[static_cast<std::size_t>(kind) % kCallKindCount]; }

BackendResult<void> dispatch(const KernelCall& call, Workspace& ws) {
  const DTypeId dtype = call_dtype(call);
  if (dtype == DTypeId::F64) return std::unexpected(BackendError::unsupported(kMsgF64NotCompute));
  const Route& r = route_of(call.kind());
  bool float_side = false;
  switch (r.routing) {
    case Routing::FloatCapable:
      float_side = is_compute_type(dtype);
      break;
    case Routing::ByteOnly:
      float_side = false;
      break;
    case Routing::TypeGeneric:
      float_side = true;
      break;
  }
  const std::string_view refusal = float_side ? r.float_refusal : r.byte_refusal;
  if (!refusal.empty()) return std::unexpected(BackendError::unsupported(refusal));
  const KernelFn fn = float_side ? r.float_path : r.byte_path;
  if (fn == nullptr) return std::unexpected(BackendError::unsupported(kMsgNoKernel));
  return fn(call, ws);
}

}  // namespace tessary
