// Every kernel the families list, measured on every tier this CPU runs, by
// walking the same lists as dispatch and the registry tests:
//   primitive/<family>.<name>/<tier>  each per-tier primitive, called
//       directly, over the shapes of its signature;
//   call/<variant>/<path>/<tier>      each call-level kernel through its
//       dispatch entry (operands lent from a workspace) on a [64, 256] call
//       of its variant (support/kernel_calls.h), with that tier's tables
//       active.
// Throughput is bytes of output per second (GFLOP/s for the products).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "compute/cpu/cpu_features.h"
#include "compute/cpu/elementwise/vector_tier.h"
#include "compute/cpu/kernel_registry.h"
#include "compute/cpu/matmul/matmul_tier.h"
#include "compute/cpu/norm/row_tier.h"
#include "compute/packed_b.h"
#include "support/kernel_calls.h"

namespace tessary::cpu {
namespace {

// Deterministic inputs in [-4, 4]: i * 37 % 201 runs through 0..200, and subtracting 100 then
// scaling by 0.04 maps that onto -4..4 in steps of 0.04. For example, i = 0 gives -4.0 and i = 1
// gives (37 - 100) * 0.04 = -2.52.
std::vector<float> values(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int>(i * 37 % 201) - 100) * 0.04f;
  return v;
}

// The total is iterations times bytes per call, which the library reports as a rate over the
// measured time.
void bytes_per_iteration(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Counts 2 * m * k * n operations per product, in units of 1e9. kIsIterationInvariantRate
// multiplies by the iteration count and divides by elapsed time, giving GFLOP/s. For 64 x 64 x 64
// that is 524288 operations, or 5.24e-4 per call.
void flops_per_iteration(benchmark::State& state, std::size_t m, std::size_t k, std::size_t n) {
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * static_cast<double>(m * k * n) * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// Shapes and one measured call per signature.
template <class Sig>
struct Measure;

// Two lengths for each vector primitive: 1024 floats (4 KiB) and 65536 floats (256 KiB).
void lengths(benchmark::internal::Benchmark* b) { b->ArgName("n")->Arg(1024)->Arg(65536); }

template <>
struct Measure<sig::F32Map> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::F32Map::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = values(n);
    std::vector<float> y(n);
    for (auto _ : state) {
      fn(x.data(), y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

// In place: each iteration first restores the input (counted in the time).
template <>
struct Measure<sig::F32Inplace> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::F32Inplace::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = values(n);
    std::vector<float> y(n);
    for (auto _ : state) {
      // Without this copy each call would take the previous call's output as its input, so the
      // values would change from one iteration to the next.
      std::memcpy(y.data(), x.data(), n * 4);
      fn(y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::F32Zip> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::F32Zip::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // b is one element longer and passed from its second element, so at index i the kernel sees
    // a[i] and values(n + 1)[i + 1]. These differ (a[0] = -4.0, b[1] = -2.52), and the second
    // operand starts 4 bytes past its allocation.
    const auto a = values(n), b = values(n + 1);
    std::vector<float> y(n);
    for (auto _ : state) {
      fn(a.data(), b.data() + 1, y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::F32Fold> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::F32Fold::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = values(n);
    // The result is a single value, so DoNotOptimize keeps the call from being removed, and
    // throughput counts the n * 4 input bytes instead of output.
    for (auto _ : state) benchmark::DoNotOptimize(fn(x.data(), n));
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::F32Dot> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::F32Dot::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto a = values(n), b = values(n + 1);
    for (auto _ : state) benchmark::DoNotOptimize(fn(a.data(), b.data() + 1, n));
    // Both inputs are read, so 8 bytes per element are counted.
    bytes_per_iteration(state, n * 8);
  }
};

template <>
struct Measure<sig::F32Axpy> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::F32Axpy::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = values(n);
    // y starts from the same values as x and is not restored between iterations, so each call
    // works on the y left by the previous one.
    std::vector<float> y = values(n);
    for (auto _ : state) {
      fn(y.data(), x.data(), n, 1e-6f);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::RowConst> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::RowConst::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = values(n);
    std::vector<float> y(n);
    for (auto _ : state) {
      fn(x.data(), 1.25f, y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::RowScaleMul> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::RowScaleMul::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = values(n), g = values(n);
    std::vector<float> y(n);
    for (auto _ : state) {
      fn(x.data(), 1.25f, g.data(), y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::RowAffine> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::RowAffine::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto d = values(n), g = values(n), b = values(n);
    std::vector<float> y(n);
    for (auto _ : state) {
      fn(d.data(), 0.5f, g.data(), b.data(), y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

template <>
struct Measure<sig::RowAffineConst> {
  static void shapes(benchmark::internal::Benchmark* b) { lengths(b); }
  static void run(benchmark::State& state, sig::RowAffineConst::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto d = values(n);
    const float g = 1.5f;
    std::vector<float> y(n);
    for (auto _ : state) {
      // The gain goes in as a pointer to one float (1.5f) rather than a row of n, beside the
      // scalars 0.5f and 0.25f.
      fn(d.data(), 0.5f, &g, 0.25f, y.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

// One thin product (8 rows against a 512 x 512 B) and two squares. The thin case counts 2 * 8 *
// 512 * 512 = 4194304 operations per call.
void products(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m", "k", "n"})->Args({8, 512, 512})->Args({64, 64, 64})->Args({256, 256, 256});
}

template <>
struct Measure<sig::MatmulProduct> {
  static void shapes(benchmark::internal::Benchmark* b) { products(b); }
  static void run(benchmark::State& state, sig::MatmulProduct::Fn fn) {
    const auto m = static_cast<std::size_t>(state.range(0)), k = static_cast<std::size_t>(state.range(1)),
               n = static_cast<std::size_t>(state.range(2));
    const auto a = values(m * k), b = values(k * n);
    std::vector<float> c(m * n);
    BSource src;
    src.b = b.data();
    // B is given row-major with its leading dimension equal to n, matching lda = k and ldc = n
    // passed below for the dense A and C.
    src.ldb = n;
    for (auto _ : state) {
      fn(a.data(), k, src, c.data(), n, m, k, n, false, ColumnRule::Halving);
      benchmark::ClobberMemory();
    }
    flops_per_iteration(state, m, k, n);
  }
};

template <>
struct Measure<sig::MatmulBlocked> {
  static void shapes(benchmark::internal::Benchmark* b) { products(b); }
  static void run(benchmark::State& state, sig::MatmulBlocked::Fn fn) {
    const auto m = static_cast<std::size_t>(state.range(0)), k = static_cast<std::size_t>(state.range(1)),
               n = static_cast<std::size_t>(state.range(2));
    const auto a = values(m * k), b = values(k * n);
    // scratch is created outside the loop, so the same vector is handed to every iteration.
    std::vector<float> c(m * n), scratch;
    for (auto _ : state) {
      fn(a.data(), b.data(), c.data(), m, k, n, scratch);
      benchmark::ClobberMemory();
    }
    flops_per_iteration(state, m, k, n);
  }
};

template <>
struct Measure<sig::MatmulPacked> {
  static void shapes(benchmark::internal::Benchmark* b) { products(b); }
  static void run(benchmark::State& state, sig::MatmulPacked::Fn fn) {
    const auto m = static_cast<std::size_t>(state.range(0)), k = static_cast<std::size_t>(state.range(1)),
               n = static_cast<std::size_t>(state.range(2));
    const auto a = values(m * k), b = values(k * n);
    // packed_b_elems sizes the packed buffer for k x n; any entry the copy below never writes
    // stays 0.0f.
    std::vector<float> panels(static_cast<std::size_t>(*packed_b_elems(k, n)), 0.0f), c(m * n);
    for (std::size_t r = 0; r < k; ++r) {
      // Packing runs once before the timed loop, so only the product is measured. Each row-major
      // element b[r * n + j] goes to packed_b_index(r, j, k).
      for (std::size_t j = 0; j < n; ++j) panels[packed_b_index(r, j, k)] = b[r * n + j];
    }
    for (auto _ : state) {
      fn(a.data(), panels.data(), c.data(), m, k, n);
      benchmark::ClobberMemory();
    }
    flops_per_iteration(state, m, k, n);
  }
};

template <>
struct Measure<sig::LowpGemv> {
  static void shapes(benchmark::internal::Benchmark* b) {
    // One row and eight rows against a 1024 x 1024 B; m = 1 counts 2 * 1024 * 1024 = 2097152
    // operations per call.
    b->ArgNames({"m", "k", "n"})->Args({1, 1024, 1024})->Args({8, 1024, 1024});
  }
  static void run(benchmark::State& state, sig::LowpGemv::Fn fn) {
    const auto m = static_cast<std::size_t>(state.range(0)), k = static_cast<std::size_t>(state.range(1)),
               n = static_cast<std::size_t>(state.range(2));
    const auto a = values(m * k);
    // B takes two bytes per element. In each pair the second byte is 0x3C and the first is the low
    // 8 bits of its byte index, so i = 258 gives 2.
    std::vector<std::uint8_t> b(2 * k * n);
    for (std::size_t i = 0; i < b.size(); i += 2) b[i + 1] = 0x3C, b[i] = static_cast<std::uint8_t>(i);
    std::vector<float> c(m * n);
    for (auto _ : state) {
      fn(m, k, n, a.data(), b.data(), c.data(), false);
      benchmark::ClobberMemory();
    }
    flops_per_iteration(state, m, k, n);
  }
};

template <>
struct Measure<sig::Widen16> {
  // A single length: the input is 2 * n bytes, and throughput counts the n * 4 bytes of floats
  // written.
  static void shapes(benchmark::internal::Benchmark* b) { b->ArgName("n")->Arg(65536); }
  static void run(benchmark::State& state, sig::Widen16::Fn fn) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> bytes(2 * n);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<float> out(n);
    for (auto _ : state) {
      fn(bytes.data(), out.data(), n);
      benchmark::ClobberMemory();
    }
    bytes_per_iteration(state, n * 4);
  }
};

// Lower-case names used in benchmark titles; the final return is reached only for a value outside
// the three listed enumerators.
const char* tier_name(SimdPath tier) {
  switch (tier) {
    case SimdPath::Scalar: return "scalar";
    case SimdPath::Avx2: return "avx2";
    case SimdPath::Avx512: return "avx512";
  }
  return "?";
}

// Registers one benchmark per tier that runs_tier accepts on this CPU, titled
// primitive/<family>.<name>/<tier>, so family norm on Avx512 gives primitive/norm.<name>/avx512.
// tier_function picks the pointer, which is called directly with no tier forced; the lambda keeps
// its own copy of it.
template <class Sig>
void register_primitive(const char* family, const char* name, typename Sig::Fn scalar, typename Sig::Fn avx2,
                        typename Sig::Fn avx512) {
  for (SimdPath tier : kAllTiers) {
    if (!runs_tier(cpu_features(), tier)) continue;
    const typename Sig::Fn fn = tier_function(tier, scalar, avx2, avx512);
    const std::string title = std::string("primitive/") + family + "." + name + "/" + tier_name(tier);
    Measure<Sig>::shapes(
        benchmark::RegisterBenchmark(title.c_str(), [fn](benchmark::State& s) { Measure<Sig>::run(s, fn); }));
  }
}

// Each registry.inc expands TESSARY_TIER_PRIMITIVE once per listed primitive. The expansion names
// kFamily, which resolves to the constant of the enclosing block, so the same macro body yields
// each family's titles. The agreement argument is not used here.
void register_primitives() {
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  register_primitive<signature>(kFamily, #name, scalar, avx2, avx512);
  {
    constexpr const char* kFamily = "elementwise";
#include "compute/cpu/elementwise/registry.inc"
  }
// The body is identical to the one above, which the preprocessor accepts whether or not the
// previous include left the macro defined.
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  register_primitive<signature>(kFamily, #name, scalar, avx2, avx512);
  {
    constexpr const char* kFamily = "norm";
#include "compute/cpu/norm/registry.inc"
  }
#define TESSARY_TIER_PRIMITIVE(name, signature, agreement, scalar, avx2, avx512) \
  register_primitive<signature>(kFamily, #name, scalar, avx2, avx512);
  {
    constexpr const char* kFamily = "matmul";
#include "compute/cpu/matmul/registry.inc"
  }
}

// One listed kernel through its dispatch entry, with a tier's tables active.
void measure_call(benchmark::State& state, KernelEntry entry, SimdPath tier) {
  // Byte-path entries get a U8 call case and every other path an F32 one, each on a [64, 256]
  // call. An empty result means the variant has no case.
  const auto c = testing::kernel_call_case(entry.kind, entry.path == KernelPath::Byte ? DTypeId::U8 : DTypeId::F32,
                                           64, 256);
  if (!c) {
    state.SkipWithError("no call case for this variant");
    return;
  }
  // The workspace is built before the tier is forced and lasts for the whole run, so the timed
  // loop only calls the kernel.
  testing::SlotWorkspace ws = c->workspace(0);
  if (!force_simd_path(tier)) {
    state.SkipWithError("tier not supported by this CPU");
    return;
  }
  bool ok = true;
  for (auto _ : state) {
    // entry.fn is evaluated before && ok, so the kernel still runs on every iteration after a
    // refusal. Writing ok first would short-circuit, and later iterations would time nothing.
    ok = entry.fn(*c->call, ws).has_value() && ok;
    benchmark::ClobberMemory();
  }
  // The tier is released whether or not the kernel refused, since a refusal is known only once the
  // loop has ended; out_bytes comes from the call case.
  force_simd_path(std::nullopt);
  if (!ok) state.SkipWithError("the kernel refused the call");
  bytes_per_iteration(state, c->out_bytes);
}

void register_calls() {
  // Indexed by static_cast<int>(e.path), so this order must follow the numeric values of
  // KernelPath.
  const char* paths[] = {"float", "byte", "any"};
  for (const KernelEntry& e : kernel_entries()) {
    for (SimdPath tier : kAllTiers) {
      if (!runs_tier(cpu_features(), tier)) continue;
      const std::string title = std::string("call/") + std::string(call_kind_name(e.kind)) + "/" +
                                paths[static_cast<int>(e.path)] + "/" + tier_name(tier);
      benchmark::RegisterBenchmark(title.c_str(), measure_call, e, tier);
    }
  }
}

// Registered before main, as the BENCHMARK macros do.
const bool kRegistered = (register_primitives(), register_calls(), true);

}  // namespace
}  // namespace tessary::cpu
