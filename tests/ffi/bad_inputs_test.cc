// Inputs that once crashed the library, blocked it or made it touch
// gigabytes: each must end in -1 (or a documented refusal) with memory
// bounded, through the C interface as a host would meet them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tessary/tessary.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& name) {
  std::ifstream in(fs::path(TESSARY_TEST_DATA_DIR) / "bad-inputs" / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Resident set size of this process in bytes.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(BadInputs, PortsAndConstantsOnTheAbsentSlotFailTheLoad) {
  for (const char* name : {"output-port-slot-none.tsa", "constant-slot-none.tsa", "input-port-slot-none.tsa"}) {
    const Bytes a = read_file(name);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(tessary_session_load(a.data(), a.size()), -1) << name;
  }
}

// A reference eight gibibytes long sizes its slot: the block is only
// reserved, and reuse clears what was written, not the whole block. Every run
// fails on the archive's forged element count; the point is that three runs
// stay fast and small.
TEST(BadInputs, HugeDeclaredSlotsTouchOnlyWhatKernelsWrite) {
  for (const char* name : {"slot-sized-by-reference-length.tsa", "recycled-huge-slot.tsa"}) {
    const Bytes a = read_file(name);
    const uint64_t before = resident_bytes();
    const int32_t h = tessary_session_load(a.data(), a.size());
    ASSERT_GE(h, 0) << name;
    ASSERT_EQ(tessary_session_input_count(h), 1);
    ASSERT_EQ(tessary_session_output_count(h), 0);
    std::vector<uint8_t> x(40, 0);
    const uint8_t* in[] = {x.data()};
    const size_t len[] = {x.size()};
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(tessary_session_execute(h, in, len, 1, nullptr, nullptr, 0), -1) << name << " run " << run;
    }
    EXPECT_LT(resident_bytes() - before, uint64_t{64} << 20) << name;
    EXPECT_EQ(tessary_session_close(h), 0);
  }
}

TEST(BadInputs, ShapeNoSessionCanHoldFailsToCompile) {
  const Bytes text = read_file("unloadable-shape.tess");
  uint8_t out[8];
  EXPECT_EQ(tessary_compile_source(text.data(), text.size(), out, sizeof out), -1);
  EXPECT_EQ(tessary_last_error(), 5);
  EXPECT_STREQ(tessary_last_error_message(), "source: bad shape");
  EXPECT_EQ(tessary_last_error_line(), 1u);
}

// The builder's external constant reads regular files only, and never more
// than the file holds: a FIFO with no writer does not block, a device is not
// read for gigabytes.
TEST(BadInputs, ExternalConstantsReadOnlyRegularFiles) {
  const fs::path dir = fs::temp_directory_path() / ("tessary_bad_inputs_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    uint64_t bytes;
  };
  for (const Case& c : {Case{"/dev/zero", uint64_t{1} << 31}, Case{fifo, 64}}) {
    TessarySourceBuilder* b = tessary_source_builder_new();
    uint64_t dims[1] = {c.bytes / 4};
    TessaryConstRefDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.name = {reinterpret_cast<const uint8_t*>("w"), 1};
    d.dtype = 8;
    d.dims = dims;
    d.rank = 1;
    d.path = {reinterpret_cast<const uint8_t*>(c.path.data()), c.path.size()};
    d.byte_len = c.bytes;
    ASSERT_GE(tessary_source_builder_const_ref(b, &d), 0);
    TessaryString in[1] = {{reinterpret_cast<const uint8_t*>("w"), 1}};
    TessaryOpDescriptor op = {{reinterpret_cast<const uint8_t*>("y"), 1}, {reinterpret_cast<const uint8_t*>("relu"), 4},
                              in, 1, nullptr, 0};
    ASSERT_GE(tessary_source_builder_op(b, &op), 0);
    ASSERT_GE(tessary_source_builder_output(b, reinterpret_cast<const uint8_t*>("y"), 1), 0);
    uint8_t probe;
    EXPECT_EQ(tessary_source_builder_compile(b, &probe, 0), -1) << c.path;
    EXPECT_EQ(tessary_last_error(), 6) << c.path;
    EXPECT_STREQ(tessary_last_error_message(), "external const: open file") << c.path;
    tessary_source_builder_free(b);
  }
  fs::remove_all(dir);
}

}  // namespace
