#pragma once
// Shared by the fuzz targets: run archive bytes through the session
// interface and stop the fuzzer on any broken promise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "archive/calls_codec.h"
#include "archive/container.h"
#include "support/session_exercise.h"

namespace tessary::fuzz {

// Ports of a forged archive may declare buffers of any size; executions are
// skipped above this many port bytes so that the fuzzer's memory stays
// bounded. Loading and every query still run.
inline constexpr std::uint64_t kMaxPortBytes = std::uint64_t{16} << 20;
// Compiled programs run twice as often (a second session checks the first)
// and their shapes come straight from the input, so they get less.
inline constexpr std::uint64_t kMaxCompiledPortBytes = std::uint64_t{1} << 20;

// Slots are sized from the kernel-call references, so a long reference (a
// forged length, or a large declared result shape) is a legitimate request
// for a buffer that large: the arena maps large blocks lazily, but kernels
// may fill them. Above these lengths the targets skip the executions, as
// they do for oversized ports.
inline constexpr std::uint64_t kMaxReferenceBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxCompiledReferenceBytes = std::uint64_t{64} << 20;

// The longest buffer any kernel-call reference of the archive declares; 0
// when the calls do not decode.
inline std::uint64_t largest_reference(const Bytes& b) {
  auto loader = TessLoader::from_bytes(b);
  if (!loader) return 0;
  auto plan = loader->into_plan();
  if (!plan) return 0;
  auto payload = plan->section(SectionKind::KernelCalls);
  if (!payload) return 0;
  auto calls = decode_calls(*payload);
  if (!calls) return 0;
  std::uint64_t largest = 0;
  for (const KernelCall& c : *calls) {
    for (const BufferRef& r : buffers(c)) largest = std::max(largest, r.len);
  }
  return largest;
}

inline void check(const testing::ExerciseReport& r) {
  if (r.fault.empty()) return;
  std::fprintf(stderr, "tessary fuzz: %s\n", r.fault.c_str());
  std::abort();
}

// For archives the compiler wrote: outputs must also be reproducible in a
// fresh session.
inline void exercise_compiled(const std::uint8_t* bytes, std::size_t len) {
  testing::ExerciseLimits limits;
  limits.max_port_bytes = kMaxCompiledPortBytes;
  limits.execute = largest_reference(Bytes(bytes, bytes + len)) <= kMaxCompiledReferenceBytes;
  limits.fresh_session_check = true;
  const testing::ExerciseReport r = testing::exercise_archive(bytes, len, limits);
  if (!r.loaded) {
    std::fprintf(stderr, "tessary fuzz: an archive the compiler wrote does not load\n");
    std::abort();
  }
  check(r);
}

}  // namespace tessary::fuzz
