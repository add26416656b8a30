#pragma once
// What this CPU offers the kernels, probed once per process: the only CPU
// probe of the library. __builtin_cpu_supports also checks that the OS
// saves the wider register state, so a reported feature is usable.
//
// A tier is chosen only where the CPU has every instruction set its files
// are compiled for (cmake/Subsystem.cmake), so that no instruction the
// compiler emits in those files can fault:
//   AVX2 tier    *_avx2.cc    -mavx2 -mfma -mf16c            AVX2, FMA, F16C
//   AVX-512 tier *_avx512.cc  -mavx512f plus the AVX2 flags  AVX-512F, AVX2, FMA, F16C
// Inside a tier a family may pick an optional sub-tier; its files carry
// their own suffix and flags and are run only where the probe reports them:
//   *_avx512vnni.cc  -mavx512f -mavx512bw -mavx512vl -mavx512vnni plus the
//                    AVX2 flags: has_avx512_vnni (the AVX-512 tier's
//                    features and AVX-512BW, VL and VNNI)
//   *_avx2vnni.cc    -mavxvnni plus the AVX2 flags: has_avx2_vnni (the AVX2
//                    tier's features and AVX-VNNI)
#include "compute/cpu/simd_path.h"

namespace tessary::cpu {

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool f16c = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool avx512vnni = false;
  bool avxvnni = false;
};

// This CPU's features, probed on first use.
const CpuFeatures& cpu_features();

// Whether a CPU with these features can run a tier's files.
constexpr bool runs_tier(const CpuFeatures& f, SimdPath tier) {
  const bool avx2_tier = f.avx2 && f.fma && f.f16c;
  switch (tier) {
    case SimdPath::Scalar: return true;
    case SimdPath::Avx2: return avx2_tier;
    case SimdPath::Avx512: return avx2_tier && f.avx512f;
  }
  return false;
}

// The widest tier a CPU with these features runs.
constexpr SimdPath best_tier(const CpuFeatures& f) {
  if (runs_tier(f, SimdPath::Avx512)) return SimdPath::Avx512;
  if (runs_tier(f, SimdPath::Avx2)) return SimdPath::Avx2;
  return SimdPath::Scalar;
}

// The optional sub-tiers (see above).
constexpr bool has_avx512_vnni(const CpuFeatures& f) {
  return runs_tier(f, SimdPath::Avx512) && f.avx512bw && f.avx512vl && f.avx512vnni;
}
constexpr bool has_avx2_vnni(const CpuFeatures& f) { return runs_tier(f, SimdPath::Avx2) && f.avxvnni; }

}  // namespace tessary::cpu
