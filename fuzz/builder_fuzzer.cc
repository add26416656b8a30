// Fuzz target: the source builder. The input bytes are read as a script of
// builder calls (new, input, const, const_ref, op, output, output_alias,
// compile, free); every call must return a symbol or -1 with an error
// record, and every archive a compile returns must load and run like any
// compiled archive (fuzz_common.h).
//
// Constants read from files resolve against a fixture directory made at
// start-up and named by TESSARY_EXTERNAL_TENSOR_ROOT: regular files of
// several sizes, a sub-directory, an empty file, a FIFO, and paths that
// leave the root or name character devices.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/bytes.h"
#include "archive/hasher.h"
#include "fuzz_common.h"
#include "graph/op_kind.h"
#include "tessary/tessary.h"

namespace {

struct Fixture {
  std::string root;
  // Contents of the regular files, by name relative to the root, so that
  // a script can ask for a correct digest.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::vector<std::uint8_t> float_bytes(std::size_t count, float start, float step) {
  std::vector<std::uint8_t> b(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const float v = start + step * static_cast<float>(i % 97);
    std::memcpy(b.data() + 4 * i, &v, 4);
  }
  return b;
}

void make_fixture() {
  Fixture& f = fixture();
  char tmpl[] = "/tmp/tessary-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  f.root = tmpl;
  f.files = {{"w.bin", float_bytes(64, -1.0f, 0.125f)},
             {"big.bin", float_bytes(5000, 0.5f, -0.01f)},  // above the 4096-byte weight threshold
             {"empty.bin", {}},
             {"d/x.bin", float_bytes(16, 2.0f, 1.0f)}};
  mkdir((f.root + "/d").c_str(), 0700);
  for (const auto& [name, bytes] : f.files) {
    FILE* out = std::fopen((f.root + "/" + name).c_str(), "wb");
    if (out == nullptr) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  mkfifo((f.root + "/pipe").c_str(), 0600);
  setenv("TESSARY_EXTERNAL_TENSOR_ROOT", f.root.c_str(), 1);
}

// Reads the script; past the end every read gives 0.
class Script {
 public:
  Script(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool done() const { return i_ >= n_; }
  std::uint8_t u8() { return i_ < n_ ? d_[i_++] : 0; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{u8()} << (8 * k);
    return v;
  }
  std::size_t rest() const { return n_ - i_; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

constexpr std::array<const char*, 8> kNames = {"a", "b", "c", "d", "e", "f", "x", "y"};

// A string argument: mostly one of a few names, sometimes empty, NULL with a
// length, not UTF-8, or an op-kind name.
struct Text {
  std::string storage;
  std::size_t null_len = 0;  // non-zero: a NULL pointer with this length
  // Built on use: the storage moves with the Text.
  TessaryString s() const {
    if (null_len != 0) return TessaryString{nullptr, null_len};
    return TessaryString{reinterpret_cast<const std::uint8_t*>(storage.data()), storage.size()};
  }
};

Text text(Script& in) {
  Text t;
  const std::uint8_t c = in.u8();
  if (c < 200) {
    t.storage = kNames[c % kNames.size()];
  } else if (c < 215) {
    t.storage = std::string(tessary::op_kind_name(static_cast<tessary::OpKind>(in.u8() % tessary::kOpKindCount)));
  } else if (c < 225) {
    t.storage = "";
  } else if (c < 235) {
    t.null_len = 1 + std::size_t{in.u8()};
  } else if (c < 245) {
    t.storage = std::string("\xff\xfe", 2);
  } else {
    t.storage = "name with blanks";
  }
  return t;
}

std::uint64_t dim(Script& in) {
  const std::uint8_t c = in.u8();
  if (c < 240) return 1 + c % 8;
  switch (c % 8) {
    case 0: return 0;
    case 1: return 16;
    case 2: return 64;
    case 3: return 1000;
    case 4: return 1u << 20;
    case 5: return 0xFFFFFFFFull;
    case 6: return 0x100000000ull;
    default: return UINT64_MAX;
  }
}

struct ShapeArg {
  std::vector<std::uint64_t> dims;
  std::size_t rank = 0;
  bool null_dims = false;
};

ShapeArg shape(Script& in, bool allow_none) {
  ShapeArg s;
  const std::uint8_t c = in.u8();
  s.rank = c < 240 ? (allow_none ? c % 5 : 1 + c % 4) : c % 12;
  for (std::size_t i = 0; i < std::min<std::size_t>(s.rank, 12); ++i) s.dims.push_back(dim(in));
  s.null_dims = c == 255;
  return s;
}

std::uint64_t elements(const ShapeArg& s) {
  std::uint64_t n = 1;
  for (std::uint64_t d : s.dims) n = d != 0 && n > UINT64_MAX / d ? UINT64_MAX : n * d;
  return n;
}

std::uint8_t dtype(Script& in) {
  const std::uint8_t c = in.u8();
  return c < 230 ? 8 : (c < 245 ? 0 : c);
}

void check_status(std::int32_t st) {
  if (st < -1) std::abort();
  if (st == -1 && (tessary_last_error() == 0 || tessary_last_error_message() == nullptr)) {
    std::fprintf(stderr, "tessary fuzz: a failed builder call left no error record\n");
    std::abort();
  }
  if (st >= 0 && tessary_last_error() != 0) {
    std::fprintf(stderr, "tessary fuzz: a successful builder call left an error record\n");
    std::abort();
  }
}

void compile_and_run(TessarySourceBuilder* b) {
  std::uint8_t probe = 0;
  const std::int32_t len = tessary_source_builder_compile(b, &probe, 0);
  check_status(len);
  if (len < 0) return;
  std::vector<std::uint8_t> archive(static_cast<std::size_t>(len));
  if (tessary_source_builder_compile(b, archive.data(), archive.size()) != len) {
    std::fprintf(stderr, "tessary fuzz: compiling the same builder twice gives another length\n");
    std::abort();
  }
  tessary::fuzz::exercise_compiled(archive.data(), archive.size());
}

void op_call(TessarySourceBuilder* b, Script& in) {
  Text result = text(in);
  Text op;
  const std::uint8_t pick = in.u8();
  if (pick < 250) {
    op.storage = std::string(tessary::op_kind_name(static_cast<tessary::OpKind>(pick % tessary::kOpKindCount)));
  } else {
    op = text(in);
  }
  const std::size_t n_in = in.u8() % 7;
  std::vector<Text> args(n_in);
  std::vector<TessaryString> arg_strings(n_in);
  for (std::size_t i = 0; i < n_in; ++i) {
    args[i] = text(in);
    arg_strings[i] = args[i].s();
  }
  ShapeArg s = shape(in, true);
  TessaryOpDescriptor d{result.s(), op.s(), n_in == 0 && in.u8() < 128 ? nullptr : arg_strings.data(), n_in,
                        s.null_dims ? nullptr : s.dims.data(), s.rank};
  check_status(tessary_source_builder_op(b, &d));
}

void const_call(TessarySourceBuilder* b, Script& in) {
  Text name = text(in);
  const std::uint8_t dt = dtype(in);
  ShapeArg s = shape(in, false);
  std::uint64_t n = elements(s);
  const std::uint8_t mode = in.u8();
  if (mode >= 240 || n > 4096) n = mode % 64;  // a count that need not match the shape
  std::vector<std::uint8_t> bytes = float_bytes(static_cast<std::size_t>(n), 0.25f * (mode % 9), -0.5f);
  std::size_t byte_len = bytes.size();
  if (mode == 239) byte_len += 2;  // not a multiple of 4
  bytes.resize(byte_len);
  TessaryConstDescriptor d{name.s(), dt, s.null_dims ? nullptr : s.dims.data(), s.rank,
                           mode == 238 ? nullptr : bytes.data(), byte_len};
  check_status(tessary_source_builder_const(b, &d));
}

void const_ref_call(TessarySourceBuilder* b, Script& in) {
  Text name = text(in);
  const std::uint8_t dt = dtype(in);
  ShapeArg s = shape(in, false);
  const Fixture& fx = fixture();
  // Paths: the fixture's regular files, then everything else.
  const std::uint8_t which = in.u8() % 12;
  std::string path;
  const std::vector<std::uint8_t>* content = nullptr;
  if (which < fx.files.size()) {
    path = fx.files[which].first;
    content = &fx.files[which].second;
  } else {
    static const char* kOthers[] = {"d", "missing.bin", "../w.bin", "pipe", "/dev/zero", "/dev/null",
                                    "/proc/self/mem", ""};
    path = kOthers[(which - fx.files.size()) % 8];
    if (in.u8() < 32) path = fx.root + "/w.bin";  // an absolute path inside the root
  }
  const std::uint8_t mode = in.u8();
  std::uint64_t offset = 4 * (in.u8() % 8);
  std::uint64_t len = elements(s) * 4;
  if (mode >= 224) {
    offset = in.u64();
    len = in.u64();
  }
  std::array<std::uint8_t, 32> digest{};
  if (content != nullptr && offset <= content->size() && len <= content->size() - offset && mode % 16 != 0) {
    const tessary::Digest d =
        tessary::blake3_digest(tessary::ByteView(content->data() + offset, static_cast<std::size_t>(len)));
    std::memcpy(digest.data(), d.data(), 32);
  } else {
    for (auto& x : digest) x = in.u8();
  }
  TessaryConstRefDescriptor d{};
  d.name = name.s();
  d.dtype = dt;
  d.dims = s.null_dims ? nullptr : s.dims.data();
  d.rank = s.rank;
  d.path = TessaryString{reinterpret_cast<const std::uint8_t*>(path.data()), path.size()};
  d.byte_offset = offset;
  d.byte_len = len;
  std::memcpy(d.digest, digest.data(), 32);
  check_status(tessary_source_builder_const_ref(b, &d));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Script in(data, size);
  TessarySourceBuilder* b = tessary_source_builder_new();
  if (b == nullptr) std::abort();
  int compiles = 0;
  while (!in.done()) {
    switch (in.u8() % 10) {
      case 0: {
        Text name = text(in);
        const std::uint8_t dt = dtype(in);
        ShapeArg s = shape(in, false);
        TessaryTensorDescriptor d{name.s(), dt, s.null_dims ? nullptr : s.dims.data(), s.rank};
        check_status(tessary_source_builder_input(b, in.u8() == 255 ? nullptr : &d));
        break;
      }
      case 1: const_call(b, in); break;
      case 2: const_ref_call(b, in); break;
      case 3:
      case 4: op_call(b, in); break;
      case 5: {
        Text name = text(in);
        check_status(tessary_source_builder_output(b, name.s().ptr, name.s().len));
        break;
      }
      case 6: {
        Text name = text(in), alias = text(in);
        check_status(tessary_source_builder_output_alias(b, name.s().ptr, name.s().len, alias.s().ptr, alias.s().len));
        break;
      }
      case 7:
        if (compiles++ < 2) compile_and_run(b);
        break;
      case 8:
        if (in.u8() < 16) {
          tessary_source_builder_free(b);
          b = tessary_source_builder_new();
          if (b == nullptr) std::abort();
        }
        break;
      default: {
        // A NULL builder is refused by every call.
        TessaryTensorDescriptor d{};
        if (tessary_source_builder_input(nullptr, &d) != -1 || tessary_last_error() != 10) std::abort();
        break;
      }
    }
  }
  compile_and_run(b);
  tessary_source_builder_free(b);
  return 0;
}
