// The graph's op kinds and the kernel-call variants meet here: both
// libraries are linked into the compiler's tests.
#include <gtest/gtest.h>

#include <cstdint>

#include "compute/call_kind.h"
#include "graph/op_kind.h"

namespace tessary {
namespace {

// Kernel-call variants 0 to 70 follow the op kinds in order: the same name
// at the same discriminant. Past 70 the two numberings part ways (variant 71
// is decode_attention, op kind 71 fused_swiglu).
TEST(OpAndCallKinds, VariantsZeroToSeventyShareTheOpKindNames) {
  for (std::uint16_t i = 0; i <= 70; ++i) {
    const std::string_view call = call_kind_name(static_cast<CallKind>(i));
    EXPECT_FALSE(call.empty()) << i;
    EXPECT_EQ(call, op_kind_name(static_cast<OpKind>(i))) << i;
  }
  EXPECT_EQ(call_kind_name(CallKind::DecodeAttention), "decode_attention");
  EXPECT_EQ(op_kind_name(static_cast<OpKind>(71)), "fused_swiglu");
}

}  // namespace
}  // namespace tessary
