// Forged archives through the C interface: every truncation, every byte
// changed (the trailer re-sealed, so the decoders and the session see the
// change), and every integer field of every record set to its edge values.
// Each must load and run or fail with -1, never crash, and every query must
// keep its promise (support/session_exercise.h). The cases run in a child
// process under an address-space limit, so that an unbounded allocation
// fails instead of succeeding lazily; sanitizer builds need a huge address
// space and run the cases in the test process without the limit.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_fields.h"
#include "support/session_exercise.h"
#include "tessary/tessary.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARY_SANITIZED 1
#endif
#endif

namespace tessary {
namespace {

using testing::ExerciseReport;

// Matmul, an element-wise add against a constant, layer_norm and softmax,
// as in examples/normalised_block.tess, and a second output reduced and
// reshaped, so that constants, two outputs and several record layouts are
// present.
constexpr std::string_view kProgram =
    "input x: f32[2, 4]\n"
    "const w: f32[4, 3] = [0.2, -0.5, 1, 0.7, 0.1, -0.3, -0.4, 0.8, 0.5, 0.3, 0, -1]\n"
    "const b: f32[2, 3] = [0.1, 0.2, 0.3, 0.1, 0.2, 0.3]\n"
    "const gamma: f32[3] = [1, 1.5, 0.5]\n"
    "const beta: f32[3] = [0, 0.25, -0.25]\n"
    "let h = matmul(x, w)\n"
    "let z = add(h, b)\n"
    "let n = layer_norm(z, gamma, beta)\n"
    "let p = softmax(n)\n"
    "let s = reduce_sum(z, axes=[1], keepdims=true)\n"
    "let r: f32[2] = reshape(s)\n"
    "output p\n"
    "output r\n";

Bytes compile_text(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t probe = 0;
  const std::int32_t len = tessary_compile_source(p, text.size(), &probe, 0);
  EXPECT_GT(len, 0) << tessary_last_error_message();
  if (len <= 0) return {};
  Bytes out(static_cast<std::size_t>(len));
  EXPECT_EQ(tessary_compile_source(p, text.size(), out.data(), out.size()), len);
  return out;
}

// Counts of what the cases reached, to show they are not vacuous.
struct Tally {
  std::uint64_t cases = 0, loaded = 0, ran_ok = 0;
  void add(const ExerciseReport& r) {
    ++cases;
    loaded += r.loaded;
    ran_ok += r.runs_ok > 0;
  }
};

// A page shared with the child: the case it is on and, at the end, the tally
// or the first fault.
struct Shared {
  char current[256];
  char fault[512];
  Tally tally;
};

using CaseList = std::function<void(const std::function<void(const std::string&, const Bytes&)>&)>;

// Runs every case of `cases`; returns the tally or fails the test with the
// case that broke a promise or crashed.
Tally run_cases(const CaseList& cases) {
  auto body = [&](Shared& shared) {
    cases([&](const std::string& name, const Bytes& archive) {
      std::snprintf(shared.current, sizeof shared.current, "%s", name.c_str());
      const ExerciseReport r = testing::exercise_archive(archive.data(), archive.size());
      shared.tally.add(r);
      if (!r.fault.empty() && shared.fault[0] == '\0')
        std::snprintf(shared.fault, sizeof shared.fault, "%s: %s", name.c_str(), r.fault.c_str());
    });
  };
#ifdef TESSARY_SANITIZED
  Shared shared{};
  body(shared);
  EXPECT_STREQ(shared.fault, "");
  return shared.tally;
#else
  void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(page, MAP_FAILED);
  if (page == MAP_FAILED) return {};
  auto* shared = new (page) Shared{};
  const pid_t pid = fork();
  if (pid == 0) {
    // 1 GiB of address space: far above what these archives need, far
    // below what a forged size may ask for.
    const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
    body(*shared);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child died on case " << shared->current << " (status " << status << ")";
  EXPECT_STREQ(shared->fault, "");
  const Tally tally = shared->tally;
  munmap(page, sizeof(Shared));
  return tally;
#endif
}

class ForgedArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = compile_text(kProgram);
    ASSERT_FALSE(good_.empty());
    // The unforged archive itself passes every check and computes.
    const ExerciseReport r = testing::exercise_archive(good_.data(), good_.size());
    ASSERT_TRUE(r.loaded);
    ASSERT_EQ(r.fault, "");
    ASSERT_EQ(r.runs_ok, 4);
  }
  Bytes good_;
};

TEST_F(ForgedArchive, EveryTruncationFailsOrRuns) {
  const Tally t = run_cases([&](const auto& each) {
    for (std::size_t n = 0; n < good_.size(); ++n) {
      const Bytes cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n));
      each("truncated to " + std::to_string(n), cut);
      // The same prefix with a fresh trailer: the table now points past
      // the end of the bytes.
      if (n >= kMinArchiveBytes) {
        Bytes sealed(cut);
        sealed.resize(n + kTrailerBytes);
        testing::reseal(sealed);
        each("truncated to " + std::to_string(n) + " and re-sealed", sealed);
      }
    }
  });
  EXPECT_EQ(t.cases, good_.size() + (good_.size() - kMinArchiveBytes));
  EXPECT_GT(t.loaded, 0u);  // cuts inside trailing sections still load
}

TEST_F(ForgedArchive, EverySingleByteChangeFailsOrRuns) {
  // Every offset before the trailer, each with the edge values and a few
  // near the original byte (all 255 values per offset would be size x 255
  // loads; these cover the values decoders treat specially).
  const Tally t = run_cases([&](const auto& each) {
    for (std::size_t at = 0; at + kTrailerBytes < good_.size(); ++at) {
      const std::uint8_t orig = good_[at];
      const std::uint8_t values[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF,
                                     static_cast<std::uint8_t>(orig + 1), static_cast<std::uint8_t>(orig - 1),
                                     static_cast<std::uint8_t>(orig ^ 0x10), static_cast<std::uint8_t>(orig ^ 0x40)};
      for (std::uint8_t v : values) {
        if (v == orig) continue;
        Bytes b(good_);
        b[at] = v;
        testing::reseal(b);
        each("byte " + std::to_string(at) + " set to " + std::to_string(v), b);
      }
    }
  });
  EXPECT_GT(t.loaded, t.cases / 4);
  EXPECT_GT(t.ran_ok, 0u);
}

TEST_F(ForgedArchive, EveryIntegerFieldAtItsEdgesFailsOrRuns) {
  const std::vector<testing::Field> fields = testing::archive_fields(good_);
  const std::uint64_t slots = testing::slot_count_of(good_, fields);
  // The walk found the records: the header, the table, the calls with
  // their buffer references, the ports and the constants.
  std::size_t by_role[32] = {};
  for (const testing::Field& f : fields) ++by_role[static_cast<int>(f.role)];
  EXPECT_EQ(by_role[static_cast<int>(testing::FieldRole::SectionCount)], 1u);
  EXPECT_GE(by_role[static_cast<int>(testing::FieldRole::Discriminant)], 5u);
  EXPECT_GE(by_role[static_cast<int>(testing::FieldRole::Slot)], 20u);
  EXPECT_GE(by_role[static_cast<int>(testing::FieldRole::DType)], 8u);
  EXPECT_GE(by_role[static_cast<int>(testing::FieldRole::Tag)], 4u);
  EXPECT_GE(slots, 8u);

  const Tally t = run_cases([&](const auto& each) {
    for (const testing::Field& f : fields) {
      for (std::uint64_t v : testing::boundary_values(f, slots)) {
        if (v == testing::read_field(good_, f)) continue;
        Bytes b(good_);
        testing::write_field(b, f, v);
        testing::reseal(b);
        each("field at " + std::to_string(f.offset) + " (role " + std::to_string(static_cast<int>(f.role)) +
                 ") set to " + std::to_string(v),
             b);
      }
    }
  });
  EXPECT_GT(t.cases, 5 * fields.size() / 2);
  EXPECT_GT(t.loaded, 0u);
  EXPECT_GT(t.ran_ok, 0u);
}

// Faults the fuzz targets found, replayed through the C interface.

std::uint64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long size = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The fields of the `index`-th kernel-call record.
std::vector<testing::Field> record_fields(const Bytes& archive, std::size_t index) {
  std::vector<testing::Field> all = testing::archive_fields(archive), out;
  std::size_t seen = 0;
  bool in_record = false;
  for (const testing::Field& f : all) {
    if (f.role == testing::FieldRole::Discriminant) {
      in_record = seen++ == index;
      continue;
    }
    if (in_record && (f.role == testing::FieldRole::Slot || f.role == testing::FieldRole::RefOffset ||
                      f.role == testing::FieldRole::RefLength || f.role == testing::FieldRole::Size ||
                      f.role == testing::FieldRole::DType || f.role == testing::FieldRole::Rank ||
                      f.role == testing::FieldRole::Flag || f.role == testing::FieldRole::Param))
      out.push_back(f);
    else if (in_record)
      break;
  }
  return out;
}

// A reduction zeroed its whole output window past the result, and the
// window's length comes from the archive: a 1 KB archive declaring a 1 GiB
// output made every run write 1 GiB. The result is unchanged; what is
// written stays small.
TEST(FuzzFindings, ReductionWithAHugeOutputWindowWritesOnlyItsResult) {
  const Bytes good = compile_text(
      "input x: f32[2, 3]\n"
      "let s = reduce_sum(x, axes=[1], keepdims=true)\n"
      "let r = relu(s)\n"
      "output r\n");
  ASSERT_FALSE(good.empty());
  // Record 0 is the reduction: input R, output R; the output's length is
  // the second buffer-reference length.
  const std::vector<testing::Field> rec = record_fields(good, 0);
  ASSERT_EQ(load_le16(good.data() + rec.front().offset - 2), 55) << "reduce_sum comes first";
  std::vector<testing::Field> lengths;
  for (const testing::Field& f : rec) {
    if (f.role == testing::FieldRole::RefLength) lengths.push_back(f);
  }
  ASSERT_EQ(lengths.size(), 2u);
  ASSERT_EQ(testing::read_field(good, lengths[1]), 8u);
  Bytes forged(good);
  testing::write_field(forged, lengths[1], std::uint64_t{1} << 30);
  testing::reseal(forged);

  const float x[6] = {1, 2, 3, -4, -5, -6};
  auto run = [](std::int32_t h, const float* in) {
    std::vector<float> out(2, -1.0f);
    const std::uint8_t* ins[] = {reinterpret_cast<const std::uint8_t*>(in)};
    const std::size_t lens[] = {24};
    std::uint8_t* outs[] = {reinterpret_cast<std::uint8_t*>(out.data())};
    const std::size_t caps[] = {8};
    EXPECT_EQ(tessary_session_execute(h, ins, lens, 1, outs, caps, 1), 0);
    return out;
  };
  const std::uint64_t before = resident_bytes();
  const std::int32_t h = tessary_session_load(forged.data(), forged.size());
  ASSERT_GE(h, 0);
  const float y[6] = {2, 2, 2, 1, 1, 1};
  for (int rep = 0; rep < 3; ++rep) {
    EXPECT_EQ(run(h, x), (std::vector<float>{6, 0}));
    EXPECT_EQ(run(h, y), (std::vector<float>{6, 3}));
  }
  EXPECT_LT(resident_bytes() - before, std::uint64_t{64} << 20);
  EXPECT_EQ(tessary_session_close(h), 0);
}

}  // namespace
}  // namespace tessary
