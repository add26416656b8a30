#pragma once
// The CPU backend's kernel registry: every call-level kernel of every family,
// gathered from the families' lists (registry.inc in each family's folder),
// and the route of every kernel-call variant (call_routes.inc). The execute
// loop's dispatch table is built from these once; the registry tests and the
// benchmarks walk the same lists, so no kernel exists undispatched, untested
// or unmeasured.
//
// A family's list names each of its kernels with one line
//   TESSARY_KERNEL(kind, path, kernel)
// kind:   the CallKind enumerator the kernel serves;
// path:   Float - the f16, bf16 and f32 calls of a float-capable variant;
//         Byte  - the other element types of a float-capable variant, or
//                 every call of a byte-only variant;
//         Any   - every call of a type-generic variant (the kernel checks
//                 the element type itself);
// kernel: a function BackendResult<void>(const KernelArgs<R>&) whose record
//         R is the variant's (kernel_args.h), declared by a header that the
//         family's kernels.h includes.
// Adding a kernel is the function, one such line, its tests in the family's
// test folder, and, for a variant no kernel served before, its call case in
// tests/support/kernel_calls.h (the registry test fails without one).
#include <cstdint>
#include <span>
#include <string_view>

#include "compute/backend_error.h"
#include "compute/call_kind.h"
#include "compute/kernel_call.h"
#include "compute/workspace.h"
#include "types/dtype.h"

namespace tessary::cpu {

// How a variant's calls are routed by element type.
enum class Routing : std::uint8_t {
  FloatCapable,  // f16/bf16/f32 run the Float kernel, other types the Byte kernel
  ByteOnly,      // only a byte-domain kernel exists
  TypeGeneric,   // one kernel whatever the type; it checks the type itself
};

enum class KernelPath : std::uint8_t { Float, Byte, Any };

// A kernel as the dispatch table holds it: it lends the call's buffers from
// the workspace (KernelArgs) and runs the listed kernel. A call whose record
// is not the kernel's is refused with kMsgNoKernel.
using KernelFn = BackendResult<void> (*)(const KernelCall&, Workspace&);

struct KernelEntry {
  CallKind kind;
  KernelPath path;
  KernelFn fn;
  std::string_view name;  // the listed kernel's function name
};

// One row of call_routes.inc: a variant's routing and the fixed refusals
// that stand in for a kernel on a path (empty: none).
struct RouteRow {
  CallKind kind;
  Routing routing;
  std::string_view float_refusal;
  std::string_view byte_refusal;
};

// Every listed kernel, family by family in list order.
std::span<const KernelEntry> kernel_entries();

// The route of every variant, indexed by CallKind.
std::span<const RouteRow, kCallKindCount> route_rows();

// Message for a path whose kernel this build does not provide.
inline constexpr std::string_view kMsgNoKernel = "dispatch: no kernel for this call on the cpu backend";

}  // namespace tessary::cpu
