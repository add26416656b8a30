#pragma once
// The fast exponential and the activations built on it, written once for
// every vector width. Each lane performs the scalar steps of fast_exp.h and
// activation_scalar.h in the same order with separate roundings, so every
// width matches the scalar forms bit for bit.
//
// Included only by the files of each width (activation_f32_scalar.cc for
// SSE2, activation_f32_avx2.cc, activation_f32_avx512.cc), each with its own
// lane traits V:
//   F, I, M                   binary32 vector, int32 vector, lane mask
//   set1(float), set1_i(int32)
//   add, sub, mul, div(F, F)  one rounding each
//   min(F x, F limit)         limit where x is NaN
//   max(F x, F limit)         limit where x is NaN or x == limit
//   ge(F, F) -> M             false for NaN
//   select(M, F set, F clear), zero_unless(M, F)
//   trunc_i(F), to_f(I), shl23(I), add_i(I, I), min_u(I, I) (unsigned),
//   as_f(I) (the bits), neg(F) (sign bit flipped)
// Everything here has internal linkage: each including file compiles its
// own copy for its own instruction set, and no copy is shared at link time.
#include "compute/cpu/elementwise/activation_constants.h"

namespace tessary::cpu::tiers {
namespace {

template <class V>
typename V::F fast_exp_lanes(typename V::F x) {
  using namespace fast_exp_const;
  const typename V::M valid = V::ge(x, V::set1(kLow));  // false for NaN
  x = V::min(x, V::set1(kHigh));
  const typename V::F t = V::mul(x, V::set1(kLog2e));
  const typename V::F half = V::select(V::ge(t, V::set1(0.0f)), V::set1(0.5f), V::set1(-0.5f));
  const typename V::I n = V::trunc_i(V::add(t, half));
  const typename V::F nf = V::to_f(n);
  const typename V::F r = V::add(V::add(x, V::mul(nf, V::set1(kLn2Hi))), V::mul(nf, V::set1(kLn2Lo)));
  typename V::F p = V::add(V::mul(r, V::set1(kC6)), V::set1(kC5));
  p = V::add(V::mul(p, r), V::set1(kC4));
  p = V::add(V::mul(p, r), V::set1(kC3));
  p = V::add(V::mul(p, r), V::set1(0.5f));
  p = V::add(V::mul(p, r), V::set1(1.0f));
  p = V::add(V::mul(p, r), V::set1(1.0f));
  typename V::I bits = V::add_i(V::shl23(n), V::set1_i(static_cast<int>(kOneBits)));
  bits = V::min_u(bits, V::set1_i(static_cast<int>(kMaxScaleBits)));
  return V::zero_unless(valid, V::mul(V::as_f(bits), p));
}

// The operations over whole vectors, in the order of the scalar forms.
template <class V>
struct ExpLanes {
  static typename V::F apply(typename V::F x) { return fast_exp_lanes<V>(x); }
};

// max(x, +0) keeps +0 for NaN and for -0, which is relu's +0 in both cases.
template <class V>
struct ReluLanes {
  static typename V::F apply(typename V::F x) { return V::max(x, V::set1(0.0f)); }
};

template <class V>
struct SigmoidLanes {
  static typename V::F apply(typename V::F x) {
    const typename V::F one = V::set1(1.0f);
    return V::div(one, V::add(fast_exp_lanes<V>(V::neg(x)), one));
  }
};

template <class V>
struct TanhLanes {
  static typename V::F apply(typename V::F x) {
    const typename V::F one = V::set1(1.0f);
    const typename V::F e = fast_exp_lanes<V>(V::mul(x, V::set1(2.0f)));
    return V::div(V::sub(e, one), V::add(e, one));
  }
};

template <class V>
struct GeluLanes {
  static typename V::F apply(typename V::F x) {
    using namespace act_const;
    const typename V::F one = V::set1(1.0f);
    const typename V::F cube = V::mul(V::mul(V::mul(V::set1(kGeluCubic), x), x), x);
    const typename V::F u = V::mul(V::mul(V::add(cube, x), V::set1(kGeluScale)), V::set1(2.0f));
    const typename V::F e = fast_exp_lanes<V>(u);
    const typename V::F th = V::div(V::sub(e, one), V::add(e, one));
    return V::mul(V::add(th, one), V::mul(V::set1(0.5f), x));
  }
};

template <class V>
struct SiluLanes {
  static typename V::F apply(typename V::F x) {
    const typename V::F one = V::set1(1.0f);
    return V::mul(x, V::div(one, V::add(fast_exp_lanes<V>(V::neg(x)), one)));
  }
};

}  // namespace
}  // namespace tessary::cpu::tiers
