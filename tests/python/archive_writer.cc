// Writes archives that program text cannot express yet, for the Python
// package's tests, and prints BLAKE3 digests of files for its constant-file
// tests:
//   python_archive_writer archives DIR   writes DIR/dtypes.tsa and DIR/half_add.tsa
//   python_archive_writer blake3 FILE    prints the hex BLAKE3 digest of FILE
//
// dtypes.tsa: for every element type T in tag order, an input "in_T" of
// shape [2, 3] and an output "out_T" of shape [3, 2] holding the same bytes:
// copied by a pad call for the types kernels move (bool to f32), read from
// the input's slot for f64, i4 and e8cb; extensions "model" = "tiny",
// "" = {1} and a second "model" = "second".
// half_add.tsa: inputs "a", "b" f16[16] and "c", "d" bf16[16]; outputs
// "f16_sum" = a + b and "bf16_sum" = c + d, computed in f32 and stored back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/hasher.h"
#include "support/archive_fixtures.h"

namespace {

using namespace tessary;
using testing::port;
using testing::ref;

constexpr DTypeId kComputed[] = {DTypeId::Bool, DTypeId::U8,  DTypeId::I8,   DTypeId::U64,
                                 DTypeId::I32,  DTypeId::I64, DTypeId::F16, DTypeId::BF16, DTypeId::F32};
// No kernel moves these (f64 is storage only, i4 and e8cb have no element
// width): their outputs read the input's slot directly.
constexpr DTypeId kPassedThrough[] = {DTypeId::F64, DTypeId::I4, DTypeId::E8cb};

Bytes dtypes_archive() {
  testing::ArchiveSpec spec;
  std::uint32_t slot = 0;
  for (DTypeId t : kComputed) {
    const std::string name(dtype_name(t));
    spec.calls.push_back(testing::layout(CallKind::Pad, ref(slot), ref(slot + 1), 6, t));
    spec.inputs.push_back(port("in_" + name, slot, t, {2, 3}));
    spec.outputs.push_back(port("out_" + name, slot + 1, t, {3, 2}));
    slot += 2;
  }
  for (DTypeId t : kPassedThrough) {
    const std::string name(dtype_name(t));
    spec.inputs.push_back(port("in_" + name, slot, t, {2, 3}));
    spec.outputs.push_back(port("out_" + name, slot, t, {3, 2}));
    ++slot;
  }
  spec.extensions.push_back({"model", Bytes{'t', 'i', 'n', 'y'}});
  spec.extensions.push_back({"", Bytes{1}});
  spec.extensions.push_back({"model", Bytes{'s', 'e', 'c', 'o', 'n', 'd'}});
  return testing::build_archive(std::move(spec));
}

BinaryCall add(std::uint32_t a, std::uint32_t b, std::uint32_t out, DTypeId t) {
  BinaryCall c;
  c.kind = CallKind::Add;
  c.a = ref(a);
  c.b = ref(b);
  c.output = ref(out, 0, 32);
  c.n = 16;
  c.dtype = t;
  return c;
}

Bytes half_add_archive() {
  testing::ArchiveSpec spec;
  spec.calls = {add(0, 1, 2, DTypeId::F16), add(3, 4, 5, DTypeId::BF16)};
  spec.inputs = {port("a", 0, DTypeId::F16, {16}), port("b", 1, DTypeId::F16, {16}),
                 port("c", 3, DTypeId::BF16, {16}), port("d", 4, DTypeId::BF16, {16})};
  spec.outputs = {port("f16_sum", 2, DTypeId::F16, {16}), port("bf16_sum", 5, DTypeId::BF16, {16})};
  return testing::build_archive(std::move(spec));
}

bool write(const std::string& path, const Bytes& bytes) {
  if (bytes.empty()) return false;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command == "archives") {
    const std::string dir = argv[2];
    if (!write(dir + "/dtypes.tsa", dtypes_archive()) || !write(dir + "/half_add.tsa", half_add_archive())) {
      std::fprintf(stderr, "cannot write the archives to %s\n", dir.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "blake3") {
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot open %s\n", argv[2]);
      return 1;
    }
    const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (std::uint8_t b : Blake3Hasher().fold_bytes(data).finalize()) std::printf("%02x", b);
    std::printf("\n");
    return 0;
  }
  std::fprintf(stderr, "usage: %s archives DIR | blake3 FILE\n", argv[0]);
  return 2;
}
