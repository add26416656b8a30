/*
 * Fills CpuFeatures from the compiler's CPU-detection builtins once per process and gives every
 * caller the same object.
 */
#include "compute/cpu/cpu_features.h"

namespace tessary::cpu {
namespace {

CpuFeatures probe() {
  // This sets up the data that the __builtin_cpu_supports queries read, so it runs first.
  __builtin_cpu_init();
  CpuFeatures f;
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.f16c = __builtin_cpu_supports("f16c");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512bw = __builtin_cpu_supports("avx512bw");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
  f.avx512vnni = __builtin_cpu_supports("avx512vnni");
  f.avxvnni = __builtin_cpu_supports("avxvnni");
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures f = probe();  // thread-safe one-time initialisation
  return f;
}

}  // namespace tessary::cpu
