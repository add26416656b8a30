#pragma once
// Drives archive bytes through the whole session interface: load, every
// query, several executions, close. Shared by the forged-archive tests and
// the fuzz targets. Whatever the archive holds, every call must come back
// with a value the interface allows; the report names the first broken
// promise, if any.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tessary/tessary.h"

namespace tessary::testing {

struct ExerciseLimits {
  // Executions are skipped (the session is still loaded and queried) when
  // the ports together declare more bytes than this, or a size that does
  // not fit in 64 bits; a forged archive may legitimately ask for buffers
  // that large.
  std::uint64_t max_port_bytes = std::uint64_t{1} << 20;
  // Load and query only.
  bool execute = true;
  // Also load the archive a second time and check that a fresh session
  // computes the same bytes. Holds for every archive the compiler writes.
  bool fresh_session_check = false;
  // Check that repeating a run (memo hit, resident values, recomputation)
  // gives the bytes of the first run.
  bool repeat_check = true;
};

struct ExerciseReport {
  bool loaded = false;
  bool ran = false;  // executions were attempted
  int runs_ok = 0;
  int runs_failed = 0;
  std::string fault;  // empty when every call kept its promise
};

namespace detail {

inline std::uint64_t element_width(std::int32_t tag) {
  switch (tag) {
    case 3: case 5: case 9: return 8;
    case 4: case 8: return 4;
    case 6: case 7: return 2;
    default: return 1;
  }
}

inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct Outputs {
  std::int32_t status = -1;
  std::vector<std::vector<std::uint8_t>> bytes;
  friend bool operator==(const Outputs&, const Outputs&) = default;
};

// Input bytes: all zeros, or a repeating pattern of small floats and
// integers of both signs.
enum class Fill { Zeros, Pattern };

inline void fill_bytes(std::vector<std::uint8_t>& v, Fill fill, std::size_t port) {
  if (fill == Fill::Zeros || v.empty()) return;  // value-initialised already
  static constexpr std::uint8_t kPattern[24] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0,   // 1.0f, -2.5f
                                                0x03, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF,   // 3, -3
                                                0x00, 0x3C, 0x00, 0xC0, 0x80, 0x3F, 0x00, 0x41};  // halves, bf16
  const std::size_t first = std::min(v.size(), sizeof kPattern);
  for (std::size_t j = 0; j < first; ++j) v[j] = kPattern[(j + port) % sizeof kPattern];
  // Doubling copies: a few memcpy calls even for many megabytes.
  for (std::size_t done = first; done < v.size();) {
    const std::size_t n = std::min(done, v.size() - done);
    std::memcpy(v.data() + done, v.data(), n);
    done += n;
  }
}

// One execution with every input filled as asked and output buffers of
// exactly the advertised byte lengths.
inline Outputs run_once(std::int32_t h, const std::vector<std::uint64_t>& in_lens,
                        const std::vector<std::uint64_t>& out_lens, Fill fill) {
  std::vector<std::vector<std::uint8_t>> ins(in_lens.size());
  std::vector<const std::uint8_t*> in_ptrs(in_lens.size());
  std::vector<std::size_t> in_sizes(in_lens.size());
  for (std::size_t i = 0; i < ins.size(); ++i) {
    ins[i].resize(static_cast<std::size_t>(in_lens[i]));
    fill_bytes(ins[i], fill, i);
    in_ptrs[i] = ins[i].data();
    in_sizes[i] = ins[i].size();
  }
  Outputs o;
  o.bytes.resize(out_lens.size());
  std::vector<std::uint8_t*> out_ptrs(out_lens.size());
  std::vector<std::size_t> out_caps(out_lens.size());
  for (std::size_t i = 0; i < out_lens.size(); ++i) {
    // One spare byte beyond the advertised length shows an overlong write.
    o.bytes[i].assign(static_cast<std::size_t>(out_lens[i]) + 1, 0xA5);
    out_ptrs[i] = o.bytes[i].data();
    out_caps[i] = static_cast<std::size_t>(out_lens[i]);
  }
  o.status = tessary_session_execute(h, in_ptrs.data(), in_sizes.data(), in_ptrs.size(), out_ptrs.data(),
                                     out_caps.data(), out_ptrs.size());
  return o;
}

struct Shape {
  std::vector<std::uint64_t> lens;  // byte length per port
  std::uint64_t total = 0;          // saturating sum of all port lengths
};

}  // namespace detail

// Queries and runs an open session; does not close it. `archive` is the
// bytes it was loaded from (for the fingerprint check).
inline ExerciseReport exercise_session(std::int32_t h, const std::uint8_t* archive, std::size_t len,
                                       const ExerciseLimits& limits = {}) {
  ExerciseReport r;
  r.loaded = true;
  auto fail = [&](std::string what) {
    if (r.fault.empty()) r.fault = std::move(what);
  };
  const std::int32_t n_in = tessary_session_input_count(h);
  const std::int32_t n_out = tessary_session_output_count(h);
  const std::int32_t n_calls = tessary_session_kernel_count(h);
  if (n_in < 0 || n_out < 0 || n_calls < 0) {
    fail("a count of a loaded session is -1");
    return r;
  }

  std::uint8_t fp[32];
  if (tessary_session_archive_fingerprint(h, fp) != 0 || len < 32 || std::memcmp(fp, archive + len - 32, 32) != 0)
    fail("fingerprint is not the archive's trailer");
  if (tessary_session_archive_fingerprint(h, nullptr) != -1) fail("fingerprint accepts a NULL destination");

  // Extensions: an empty key and a key of one byte; the result is a length or -1.
  for (const char* key : {"", "k"}) {
    const std::int32_t vlen =
        tessary_session_extension(h, reinterpret_cast<const std::uint8_t*>(key), std::strlen(key), nullptr, 0);
    if (vlen < -1) fail("extension length below -1");
    if (vlen > 0) {
      std::vector<std::uint8_t> v(static_cast<std::size_t>(vlen) + 1, 0xA5);
      if (tessary_session_extension(h, reinterpret_cast<const std::uint8_t*>(key), std::strlen(key), v.data(),
                                    static_cast<std::size_t>(vlen)) != vlen ||
          v.back() != 0xA5)
        fail("extension copy disagrees with its length query");
    }
  }

  detail::Shape in, out;
  bool runnable = true;
  for (int dir = 0; dir < 2; ++dir) {
    const std::int32_t count = dir == 0 ? n_in : n_out;
    auto dtype_q = dir == 0 ? tessary_session_input_dtype : tessary_session_output_dtype;
    auto name_q = dir == 0 ? tessary_session_input_name : tessary_session_output_name;
    auto shape_q = dir == 0 ? tessary_session_input_shape : tessary_session_output_shape;
    detail::Shape& ports = dir == 0 ? in : out;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t idx = static_cast<std::size_t>(i);
      const std::int32_t tag = dtype_q(h, idx);
      if (tag < 0 || tag > 255) fail("port dtype outside 0..255");
      const std::int32_t name_len = name_q(h, idx, nullptr, 0);
      if (name_len < 0) {
        fail("port name length is -1");
      } else {
        std::vector<std::uint8_t> name(static_cast<std::size_t>(name_len) + 1, 0xA5);
        if (name_q(h, idx, name.data(), static_cast<std::size_t>(name_len)) != name_len || name.back() != 0xA5)
          fail("port name copy disagrees with its length query");
        if (name_len > 0 && name_q(h, idx, name.data(), 1) != name_len) fail("short name copy changes the length");
      }
      const std::int32_t rank = shape_q(h, idx, nullptr, 0);
      std::uint64_t elements = 1;
      if (rank < 0) {
        fail("port rank is -1");
        runnable = false;
      } else {
        std::vector<std::uint64_t> dims(static_cast<std::size_t>(rank) + 1, 0xA5A5A5A5A5A5A5A5ull);
        if (shape_q(h, idx, dims.data(), static_cast<std::size_t>(rank)) != rank ||
            dims.back() != 0xA5A5A5A5A5A5A5A5ull)
          fail("port shape copy disagrees with its rank query");
        for (std::int32_t d = 0; d < rank; ++d) elements = detail::sat_mul(elements, dims[static_cast<std::size_t>(d)]);
      }
      std::uint64_t bytes = detail::sat_mul(elements, detail::element_width(tag));
      if (dir == 1) {
        const std::int32_t byte_len = tessary_session_output_byte_len(h, idx);
        if (byte_len < -1) fail("output byte length below -1");
        if (byte_len == -1) {
          runnable = false;  // 2^31 bytes or more
          bytes = UINT64_MAX;
        } else {
          bytes = static_cast<std::uint64_t>(byte_len);
        }
      }
      ports.lens.push_back(bytes);
      ports.total = detail::sat_add(ports.total, bytes);
    }
    // One past the last port is refused by every per-port query.
    const std::size_t past = static_cast<std::size_t>(count);
    if (dtype_q(h, past) != -1 || name_q(h, past, nullptr, 0) != -1 || shape_q(h, past, nullptr, 0) != -1)
      fail("a query past the last port is not -1");
  }
  if (tessary_session_output_byte_len(h, static_cast<std::size_t>(n_out)) != -1)
    fail("byte length past the last output is not -1");

  if (!limits.execute || !runnable || detail::sat_add(in.total, out.total) > limits.max_port_bytes) return r;
  r.ran = true;

  const detail::Fill zeros = detail::Fill::Zeros, pattern = detail::Fill::Pattern;
  auto check_outputs = [&](const detail::Outputs& o) {
    if (o.status < -1) fail("execute returned below -1");
    if (o.status != 0) return;
    for (std::size_t i = 0; i < o.bytes.size(); ++i) {
      if (o.bytes[i].back() != 0xA5) fail("execute wrote past an output's byte length");
    }
  };
  auto count = [&](const detail::Outputs& o) { (o.status == 0 ? r.runs_ok : r.runs_failed)++; };

  const detail::Outputs first = detail::run_once(h, in.lens, out.lens, zeros);
  check_outputs(first);
  count(first);
  const detail::Outputs again = detail::run_once(h, in.lens, out.lens, zeros);
  check_outputs(again);
  count(again);
  if (limits.repeat_check && first.status == 0 && again != first) fail("a repeated run returns other bytes");
  const detail::Outputs other = detail::run_once(h, in.lens, out.lens, pattern);
  check_outputs(other);
  count(other);
  const detail::Outputs back = detail::run_once(h, in.lens, out.lens, zeros);
  check_outputs(back);
  count(back);
  if (limits.repeat_check && first.status == 0 && back != first)
    fail("a run after other inputs returns other bytes for the first inputs");

  if (limits.fresh_session_check) {
    const std::int32_t h2 = tessary_session_load(archive, len);
    if (h2 < 0) {
      fail("a second load of the same archive fails");
    } else {
      const detail::Outputs fresh_other = detail::run_once(h2, in.lens, out.lens, pattern);
      const detail::Outputs fresh = detail::run_once(h2, in.lens, out.lens, zeros);
      if (fresh_other.status != other.status || (other.status == 0 && fresh_other != other))
        fail("a fresh session computes other bytes");
      if (fresh.status != first.status || (first.status == 0 && fresh != first))
        fail("a fresh session computes other bytes after other inputs");
      tessary_session_close(h2);
    }
  }
  return r;
}

// Loads, exercises and closes. An archive the loader refuses is fine: the
// report then says it was not loaded.
inline ExerciseReport exercise_archive(const std::uint8_t* bytes, std::size_t len, const ExerciseLimits& limits = {}) {
  const std::int32_t h = tessary_session_load(bytes, len);
  if (h < -1) return ExerciseReport{.fault = "load returned below -1"};
  if (h == -1) return {};
  ExerciseReport r = exercise_session(h, bytes, len, limits);
  if (tessary_session_close(h) != 0 && r.fault.empty()) r.fault = "close of a loaded session failed";
  if (tessary_session_input_count(h) != -1 && r.fault.empty()) r.fault = "a closed session still answers";
  return r;
}

}  // namespace tessary::testing
