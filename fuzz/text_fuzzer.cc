// Fuzz target: program text. Whatever the bytes, tessary_compile_source
// returns an archive length or -1 with a last-error record; an archive it
// returns must load, answer every query and compute the same bytes when a
// run is repeated or redone in a fresh session.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_common.h"
#include "tessary/tessary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  // A distinct non-NULL pointer for the empty text.
  static const uint8_t kEmpty = 0;
  const uint8_t* text = size == 0 ? &kEmpty : data;
  uint8_t probe = 0;
  const int32_t len = tessary_compile_source(text, size, &probe, 0);
  if (len < 0) {
    if (len != -1 || tessary_last_error() == 0 || tessary_last_error_message() == nullptr) {
      std::fprintf(stderr, "tessary fuzz: a failed compile left no error record\n");
      std::abort();
    }
    return 0;
  }
  if (tessary_last_error() != 0) {
    std::fprintf(stderr, "tessary fuzz: a successful compile left an error record\n");
    std::abort();
  }
  std::vector<uint8_t> archive(static_cast<size_t>(len));
  if (tessary_compile_source(text, size, archive.data(), archive.size()) != len) {
    std::fprintf(stderr, "tessary fuzz: compiling the same text twice gives another length\n");
    std::abort();
  }
  tessary::fuzz::exercise_compiled(archive.data(), archive.size());
  return 0;
}
