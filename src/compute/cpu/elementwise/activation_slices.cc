/*
 * Forwards each activation to the matching routine of the tier table returned by vector_tier(),
 * passing raw pointers and the count from shorter.
 */
#include "compute/cpu/elementwise/activation_slices.h"

#include <algorithm>

#include "compute/cpu/elementwise/vector_tier.h"

namespace tessary::cpu {
namespace {

// Elements of the longer span beyond this count are never touched, and an empty span gives the
// tier a count of zero.
std::size_t shorter(std::span<const float> in, std::span<float> out) { return std::min(in.size(), out.size()); }

}  // namespace

void sigmoid_slice(std::span<const float> in, std::span<float> out) {
  vector_tier().sigmoid(in.data(), out.data(), shorter(in, out));
}

void tanh_slice(std::span<const float> in, std::span<float> out) {
  vector_tier().tanh(in.data(), out.data(), shorter(in, out));
}

void gelu_slice(std::span<const float> in, std::span<float> out) {
  vector_tier().gelu(in.data(), out.data(), shorter(in, out));
}

void silu_slice(std::span<const float> in, std::span<float> out) {
  vector_tier().silu(in.data(), out.data(), shorter(in, out));
}

void relu_slice(std::span<const float> in, std::span<float> out) {
  vector_tier().relu(in.data(), out.data(), shorter(in, out));
}

}  // namespace tessary::cpu
