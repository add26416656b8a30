/*
 * Adds, multiplies or subtracts a broadcast operand a and an operand b that already has the output
 * shape, writing one output element for each element of b. broadcast_binary_kernel checks dtype,
 * op, rank, shapes, buffer sizes and overlaps, then builds a BroadcastPlan from the output
 * dimensions and from a's strides, which are zero where a has extent 1. run_op picks the
 * operation, and run picks either a float path or a byte-level path through read_float and
 * write_float. Both paths walk the output rows with walk_rows, which tracks the offset in a where
 * each row begins.
 */
#include "compute/cpu/elementwise/broadcast_binary.h"

#include <cstddef>

namespace tessary::cpu {
namespace {

// Each op takes the broadcast value first and the full-shape value second; the two subtraction
// forms let plan.order choose which operand is subtracted.
struct AddOp {
  static float apply(float bcast, float full) { return bcast + full; }
};
struct MulOp {
  static float apply(float bcast, float full) { return bcast * full; }
};
struct SubBroadcastFirst {
  static float apply(float bcast, float full) { return bcast - full; }
};
struct SubFullFirst {
  static float apply(float bcast, float full) { return full - bcast; }
};

// Calls row(r, a_offset) for every output row r, where a_offset is the
// broadcast operand's element offset of that row's first element. The
// offset follows the output multi-index through an odometer over the outer
// dimensions, innermost first.
template <typename Row>
void walk_rows(const BroadcastPlan& plan, Row row) {
  std::array<std::uint64_t, kMaxBroadcastRank> idx{};
  std::uint64_t a_off = 0;
  // With rank 1, outer is -1, so the carry loop never runs and the single row starts at offset 0.
  const int outer = static_cast<int>(plan.rank) - 2;
  for (std::uint64_t r = 0; r < plan.rows; ++r) {
    row(r, a_off);
    for (int k = outer; k >= 0; --k) {
      // For out dims {2,3,4} and strides {4,0,1}, rows 0 to 2 all start at a offset 0 because
      // dimension 1 has stride 0; when idx[1] wraps, the carry into dimension 0 moves a_off to 4
      // for rows 3 to 5.
      if (++idx[k] < plan.dims[k]) {
        a_off += plan.stride[k];
        break;
      }
      idx[k] = 0;
      // Undoes the dims[k]-1 steps this dimension took before it wrapped, then the loop carries
      // into the next outer dimension.
      a_off -= plan.stride[k] * (plan.dims[k] - 1);
    }
  }
}

template <typename Op>
void run_f32(const BroadcastPlan& plan, const float* a, const float* b, float* out) {
  const std::uint64_t len = plan.row_len;
  // A zero innermost stride means a has extent 1 in the last dimension, so each row uses one value
  // of a; otherwise that stride is 1 and a's row is contiguous like b's.
  const bool single = plan.stride[plan.rank - 1] == 0;
  walk_rows(plan, [&](std::uint64_t r, std::uint64_t a_off) {
    const float* ar = a + a_off;
    // b and out are dense in the output shape, so row r starts at r*len in both.
    const float* br = b + r * len;
    float* orow = out + r * len;
    if (single) {
      const float v = ar[0];
      for (std::uint64_t j = 0; j < len; ++j) orow[j] = Op::apply(v, br[j]);
    } else {
      for (std::uint64_t j = 0; j < len; ++j) orow[j] = Op::apply(ar[j], br[j]);
    }
  });
}

template <typename Op>
void run_elements(const BroadcastPlan& plan, DTypeId dtype, const std::uint8_t* a, const std::uint8_t* b,
                  std::uint8_t* out) {
  const std::uint64_t len = plan.row_len;
  // step is 0 or 1 as in run_f32, so the a index either repeats one element or walks along the
  // row.
  const std::uint64_t step = plan.stride[plan.rank - 1];
  walk_rows(plan, [&](std::uint64_t r, std::uint64_t a_off) {
    for (std::uint64_t j = 0; j < len; ++j) {
      const std::uint64_t i = r * len + j;
      write_float(out, i, dtype, Op::apply(read_float(a, a_off + j * step, dtype), read_float(b, i, dtype)));
    }
  });
}

template <typename Op>
void run(const BroadcastPlan& plan, DTypeId dtype, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) {
  // The float path reinterprets the byte pointers, which needs float alignment; unaligned F32
  // buffers and all other dtypes go through per-element reads and writes.
  const auto aligned = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0; };
  if (dtype == DTypeId::F32 && aligned(a) && aligned(b) && aligned(out)) {
    run_f32<Op>(plan, reinterpret_cast<const float*>(a), reinterpret_cast<const float*>(b),
                reinterpret_cast<float*>(out));
  } else {
    run_elements<Op>(plan, dtype, a, b, out);
  }
}

void run_op(const BroadcastPlan& plan, DTypeId dtype, const std::uint8_t* a, const std::uint8_t* b,
            std::uint8_t* out) {
  switch (plan.op) {
    case BroadcastOp::Add: return run<AddOp>(plan, dtype, a, b, out);
    case BroadcastOp::Mul: return run<MulOp>(plan, dtype, a, b, out);
    case BroadcastOp::Sub:
      // order set computes a - b; order clear computes b - a.
      if (plan.order) return run<SubBroadcastFirst>(plan, dtype, a, b, out);
      return run<SubFullFirst>(plan, dtype, a, b, out);
  }
}

// Returns false when the product overflows 64 bits.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// Same dispatch as run_op, but on float arrays with a plan built by the caller, and without the
// validation or alignment checks of the kernel.
void broadcast_binary_f32_run(const BroadcastPlan& plan, const float* a, const float* b, float* out) {
  switch (plan.op) {
    case BroadcastOp::Add: return run_f32<AddOp>(plan, a, b, out);
    case BroadcastOp::Mul: return run_f32<MulOp>(plan, a, b, out);
    case BroadcastOp::Sub:
      if (plan.order) return run_f32<SubBroadcastFirst>(plan, a, b, out);
      return run_f32<SubFullFirst>(plan, a, b, out);
  }
}

BackendResult<void> broadcast_binary_kernel(const KernelArgs<BroadcastBinaryCall>& args) {
  const BroadcastBinaryCall& params = args.call;
  const DTypeId dtype = params.dtype;
  const KernelInput& a = args.in[0];
  const KernelInput& b = args.in[1];
  const KernelOutput& out = args.out;
  // F64 gets its own message before the general compute-type check.
  if (dtype == DTypeId::F64) return std::unexpected(BackendError::unsupported(kMsgF64NotCompute));
  if (!is_compute_type(dtype)) return std::unexpected(BackendError::unsupported(kMsgBroadcastFloatOnly));
  // Only op values 0 to 2 get through to the cast to BroadcastOp when the plan is built.
  if (params.op > 2) return std::unexpected(BackendError::unsupported(kMsgBroadcastBadOp));
  // The plan indexes rank-1 for the row length and stride, so rank 0 is rejected, and the fixed
  // arrays bound the maximum.
  if (params.rank < 1 || params.rank > kMaxBroadcastRank) {
    return std::unexpected(BackendError::unsupported(kMsgBroadcastRank));
  }
  const unsigned rank = params.rank;
  for (unsigned k = 0; k < rank; ++k) {
    // For example, in {1,3} with out {2,3} is accepted, while in {2,3} with out {4,3} is rejected.
    if (params.in_dims[k] != 1 && params.in_dims[k] != params.out_dims[k]) {
      return std::unexpected(BackendError::unsupported(kMsgBroadcastDims));
    }
  }

  // A zero dimension leaves nothing to write and nothing to read. Past this,
  // every dimension is at least 1, so the broadcast operand (each dimension 1
  // or the output's) is no larger than the output.
  for (unsigned k = 0; k < rank; ++k) {
    if (params.out_dims[k] == 0) return {};
  }
  std::uint64_t a_count = 1;
  std::uint64_t out_count = 1;
  bool a_fits = true;
  bool out_fits = true;
  // Once a product overflows, && skips the remaining multiplications, so the flag stays false and
  // the stale count is never used.
  for (unsigned k = 0; k < rank; ++k) {
    a_fits = a_fits && checked_mul(a_count, params.in_dims[k], a_count);
    out_fits = out_fits && checked_mul(out_count, params.out_dims[k], out_count);
  }
  const std::size_t width = *element_width(dtype);
  if (!a_fits || !holds_elements(a.bytes.size(), a_count, width)) {
    return std::unexpected(BackendError::buffer_error(a.id));
  }
  // b has the output shape, so it is measured against out_count; each error names the buffer that
  // failed the check.
  if (!out_fits || !holds_elements(b.bytes.size(), out_count, width)) {
    return std::unexpected(BackendError::buffer_error(b.id));
  }
  if (!holds_elements(out.bytes.size(), out_count, width)) return std::unexpected(BackendError::buffer_error(out.id));

  BroadcastPlan plan;
  plan.op = static_cast<BroadcastOp>(params.op);
  plan.order = params.order;
  plan.rank = rank;
  std::uint64_t inner = 1;
  // inner is the product of a's extents to the right of k, which is a's row-major stride, so a
  // dims {2,1,4} give strides {4,0,1}.
  for (int k = static_cast<int>(rank) - 1; k >= 0; --k) {
    plan.dims[k] = params.out_dims[k];
    plan.stride[k] = params.in_dims[k] == 1 ? 0 : inner;
    inner *= params.in_dims[k];
  }
  plan.row_len = plan.dims[rank - 1];
  // The division is exact: out_count is the product of all output dimensions, which are all
  // nonzero here and include row_len.
  plan.rows = out_count / plan.row_len;

  const std::size_t out_bytes = out_count * width;
  // Elements of a are reread for every output row that broadcasts them, so any overlap with out
  // could feed results already written back in as input.
  if (overlaps(a.bytes.data(), a_count * width, out.bytes.data(), out_bytes)) {
    return std::unexpected(BackendError::buffer_error(a.id));
  }
  // b's element i is read only to produce output element i, which is why b is checked with
  // overlaps_shifted rather than the full overlap test used for a.
  if (overlaps_shifted(b.bytes.data(), out.bytes.data(), out_bytes)) {
    return std::unexpected(BackendError::buffer_error(b.id));
  }
  run_op(plan, dtype, a.bytes.data(), b.bytes.data(), out.bytes.data());
  return {};
}

}  // namespace tessary::cpu
