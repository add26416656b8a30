#pragma once
// Shared by the fuzz targets: run archive bytes through the session
// interface and stop the fuzzer on any broken promise.
#include <cstdio>
#include <cstdlib>

#include "support/session_exercise.h"

namespace tessary::fuzz {

// Ports of a forged archive may declare buffers of any size; executions are
// skipped above this many port bytes so that the fuzzer's memory stays
// bounded. Loading and every query still run.
inline constexpr std::uint64_t kMaxPortBytes = std::uint64_t{16} << 20;
// Compiled programs run twice as often (a second session checks the first)
// and their shapes come straight from the input, so they get less.
inline constexpr std::uint64_t kMaxCompiledPortBytes = std::uint64_t{1} << 20;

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
  limits.fresh_session_check = true;
  const testing::ExerciseReport r = testing::exercise_archive(bytes, len, limits);
  if (!r.loaded) {
    std::fprintf(stderr, "tessary fuzz: an archive the compiler wrote does not load\n");
    std::abort();
  }
  check(r);
}

}  // namespace tessary::fuzz
