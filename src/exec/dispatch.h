#pragma once
// Kernel dispatch: routes a call to its kernel by variant and element type.
// The routes are built once from the CPU backend's kernel registry
// (compute/cpu/kernel_registry.h).
#include <string_view>

#include "compute/backend_error.h"
#include "compute/cpu/kernel_registry.h"
#include "compute/kernel_call.h"
#include "compute/workspace.h"

namespace tessary {

using cpu::KernelFn;
using cpu::kMsgNoKernel;
using cpu::Routing;

struct Route {
  Routing routing = Routing::FloatCapable;
  KernelFn float_path = nullptr;  // also the one kernel of a type-generic variant
  KernelFn byte_path = nullptr;
  // A fixed refusal in place of a kernel on that path.
  std::string_view float_refusal;
  std::string_view byte_refusal;
};

const Route& route_of(CallKind kind);

// Refuses f64 calls, then runs the routed kernel.
BackendResult<void> dispatch(const KernelCall& call, Workspace& ws);

}  // namespace tessary
