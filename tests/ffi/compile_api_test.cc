// Compiling through the C interface: program text and the source builder to
// archives, loaded and executed as a host would.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/hasher.h"
#include "tessary/tessary.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compiles text; on failure returns an empty vector (the record tells why).
Bytes compile(const std::string& text) {
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t probe = 0;
  // A capacity of 0 only asks for the archive's length; `probe` stays non-null because a null
  // output pointer is refused even at capacity 0.
  const int32_t len = tessary_compile_source(t, text.size(), &probe, 0);
  if (len < 0) return {};
  Bytes out(static_cast<size_t>(len));
  // The second call must report the same length the query did, so a program that compiles
  // differently between the two calls fails here.
  EXPECT_EQ(tessary_compile_source(t, text.size(), out.data(), out.size()), len);
  return out;
}

// Loads the archive, runs it once with every input given as raw f32 bytes and exactly one output
// buffer of `out_elems` floats, and closes the session before returning.
std::vector<float> run_f32(const Bytes& archive, const std::vector<std::vector<float>>& inputs, size_t out_elems) {
  const int32_t h = tessary_session_load(archive.data(), archive.size());
  EXPECT_GE(h, 0);
  std::vector<const uint8_t*> ptrs;
  std::vector<size_t> lens;
  for (const auto& in : inputs) {
    ptrs.push_back(reinterpret_cast<const uint8_t*>(in.data()));
    // Lengths are in bytes: four per f32, so six floats give 24.
    lens.push_back(in.size() * 4);
  }
  std::vector<float> out(out_elems);
  uint8_t* out_ptr[] = {reinterpret_cast<uint8_t*>(out.data())};
  const size_t cap[] = {out_elems * 4};
  EXPECT_EQ(tessary_session_execute(h, ptrs.data(), lens.data(), inputs.size(), out_ptr, cap, 1), 0);
  tessary_session_close(h);
  return out;
}

// The error record a failed compile should leave; a line and column of 0 mean the error has no
// location.
struct Failure {
  int32_t code;
  std::string message;
  uint64_t line, column;
  const char* rejected;  // nullptr: no fragment
};

// Checks every query of the error record after a compile that must return -1; the 8-byte buffer is
// never needed because no case here succeeds.
void expect_failure(const std::string& text, const Failure& f) {
  uint8_t buf[8];
  EXPECT_EQ(tessary_compile_source(reinterpret_cast<const uint8_t*>(text.data()), text.size(), buf, sizeof buf), -1)
      << text;
  EXPECT_EQ(tessary_last_error(), f.code) << text;
  ASSERT_NE(tessary_last_error_message(), nullptr) << text;
  // The message pointer is checked for null first, since building a std::string from null is
  // undefined.
  EXPECT_EQ(std::string(tessary_last_error_message()), f.message) << text;
  EXPECT_EQ(tessary_last_error_line(), f.line) << text;
  EXPECT_EQ(tessary_last_error_column(), f.column) << text;
  if (f.rejected == nullptr) {
    EXPECT_EQ(tessary_last_error_rejected(), nullptr) << text;
  } else {
    ASSERT_NE(tessary_last_error_rejected(), nullptr) << text;
    EXPECT_STREQ(tessary_last_error_rejected(), f.rejected) << text;
  }
}

TEST(CompileEmpty, LengthQueryThenArchiveThatLoads) {
  // A sentinel value: if it is still 0xAB after the query, the length query wrote nothing.
  uint8_t probe = 0xAB;
  const int32_t len = tessary_compile_empty(&probe, 0);
  ASSERT_GT(len, 0);
  EXPECT_EQ(probe, 0xAB);
  Bytes a(static_cast<size_t>(len));
  EXPECT_EQ(tessary_compile_empty(a.data(), a.size()), len);
  const int32_t h = tessary_session_load(a.data(), a.size());
  ASSERT_GE(h, 0);
  EXPECT_EQ(tessary_session_input_count(h), 0);
  EXPECT_EQ(tessary_session_output_count(h), 0);
  EXPECT_EQ(tessary_session_kernel_count(h), 0);
  tessary_session_close(h);
  // A null output is refused even with a nonzero capacity.
  EXPECT_EQ(tessary_compile_empty(nullptr, 10), -1);
}

TEST(CompileSource, ArgumentAndUtf8Failures) {
  uint8_t buf[4];
  // `sizeof text - 1` leaves out the string literal's terminating NUL.
  const uint8_t text[] = "input x: f32[1]\noutput x\n";
  EXPECT_EQ(tessary_compile_source(text, sizeof text - 1, nullptr, 0), -1);
  EXPECT_EQ(tessary_last_error(), 10);
  EXPECT_STREQ(tessary_last_error_message(), "compile source null");
  // Null text is refused even with length 0, with the same message as a null output.
  EXPECT_EQ(tessary_compile_source(nullptr, 0, buf, 4), -1);
  EXPECT_STREQ(tessary_last_error_message(), "compile source null");
  // The byte 0xFF never occurs in valid UTF-8, so decoding fails before parsing and no location is
  // recorded.
  const uint8_t bad[] = {'x', 0xFF};
  EXPECT_EQ(tessary_compile_source(bad, 2, buf, 4), -1);
  EXPECT_EQ(tessary_last_error(), 1);
  EXPECT_STREQ(tessary_last_error_message(), "source: utf8");
  EXPECT_EQ(tessary_last_error_line(), 0u);
  EXPECT_EQ(tessary_last_error_column(), 0u);
  // Session calls leave the record alone; the next record-keeping call clears it.
  EXPECT_EQ(tessary_session_input_count(-5), -1);
  // The failed session call left code 1 from the UTF-8 failure in place.
  EXPECT_EQ(tessary_last_error(), 1);
  const uint8_t name[] = {'a', 'b', 'i', '.', 'v', '1'};
  // A successful record-keeping call resets the code to 0.
  EXPECT_EQ(tessary_feature_supported(name, 6), 1);
  EXPECT_EQ(tessary_last_error(), 0);
}

TEST(CompileSource, DiagnosticsAndLoweringErrorsReachTheRecord) {
  // The parser's message is kept verbatim, with its location and fragment;
  // the code comes from classifying it.
  expect_failure("input x: f32[1, 4]\nlet y = relu(x)\nlet z = frobnicate(y)\noutput z\n",
                 {3, "op: unknown op kind", 3, 1, "let"});
  // Lowering errors carry no location.
  expect_failure("input x: f32[1, 4]\nlet y = relu(q)\noutput y\n", {2, "op: unresolved input", 0, 0, nullptr});
  // A duplicate input is classified like an unresolved input, code 2, and has no location either.
  expect_failure("input x: f32[2]\ninput x: f32[2]\noutput x\n", {2, "source: duplicate name", 0, 0, nullptr});
}

// Every archive the compiler writes can be loaded: a tensor whose byte size
// a session cannot hold is refused at compile time, declared (with the
// language's shape message) or inferred (the compile fails).
TEST(CompileSource, TensorsNoSessionCanHoldAreRefused) {
  expect_failure("input x: f32[4294967296, 4294967296]\noutput x\n", {5, "source: bad shape", 1, 1, "input"});
  // Each input alone is 2^32 elements, but the matmul result would be 2^32 by 2^32; it fails
  // during compilation with the builder's generic code 12 message.
  expect_failure("input a: f32[4294967296, 1]\ninput b: f32[1, 4294967296]\nlet c = matmul(a, b)\noutput c\n",
                 {12, "source builder compile", 0, 0, nullptr});
  // The largest f32 vector that still fits compiles and loads.
  const Bytes big = compile("input x: f32[2305843009213693951]\nlet y = relu(x)\noutput y\n");
  // 2305843009213693951 is 2^61 - 1, so the tensor takes 2^63 - 4 bytes.
  ASSERT_FALSE(big.empty());
  // Only loading is checked; this archive is never executed.
  const int32_t h = tessary_session_load(big.data(), big.size());
  EXPECT_GE(h, 0);
  tessary_session_close(h);
}

TEST(CompileSource, ElementwiseProgramRunsAndCompilesReproducibly) {
  const std::string text =
      "input x: f32[2, 3]\n"
      "const b: f32[2, 3] = [1, 2, 3, 4, 5, 6]\n"
      "let r = relu(x)\n"
      "let y = add(r, b)\n"
      "output y\n";
  const Bytes a = compile(text);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(compile(text), a);  // the same program always gives the same bytes
  // relu(x) gives [0, 0.5, 0, 2, 0, 0.25]; adding b's [1, 2, 3, 4, 5, 6] gives the expected
  // values, and -0.0 through relu plus 3 is 3 whatever the sign of zero.
  const auto y = run_f32(a, {{-1.0f, 0.5f, -0.0f, 2.0f, -3.0f, 0.25f}}, 6);
  EXPECT_EQ(y, (std::vector<float>{1.0f, 2.5f, 3.0f, 6.0f, 5.0f, 6.25f}));
}

TEST(CompileSource, OutputPortShapeFollowsTheValue) {
  const Bytes a = compile("input x: f32[2, 3]\nlet y: f32[6] = reshape(x)\noutput y\n");
  ASSERT_FALSE(a.empty());
  const int32_t h = tessary_session_load(a.data(), a.size());
  ASSERT_GE(h, 0);
  uint64_t dims[4] = {};
  // The return value is the rank; the capacity of 4 limits how many dims may be written.
  EXPECT_EQ(tessary_session_output_shape(h, 0, dims, 4), 1);
  EXPECT_EQ(dims[0], 6u);
  // Six f32 elements make 24 bytes.
  EXPECT_EQ(tessary_session_output_byte_len(h, 0), 24);
  tessary_session_close(h);
}

TEST(CompileSource, WorkedTwoLayerExample) {
  const std::string text =
      "# two-layer block\n"
      "input x: f32[1, 4]\n"
      "const w: f32[4, 2] = [0.5, -1, 2, 0, 1.5, 1, -0.25, 3]\n"
      "let h = matmul(x, w)\n"
      "let r: f32[1, 2] = relu(h)\n"
      "let s = reduce_sum(r, axes=[1], keepdims=true)\n"
      "output s\n";
  const Bytes a = compile(text);
  ASSERT_FALSE(a.empty()) << tessary_last_error_message();
  // h = [0.5 + 4 + 1.5*3 - 0.25*4, -1 + 0 + 3 + 12] for x = [1, 2, 3, 4]
  //   = [8, 14]; r = relu(h); s = 22.
  const auto s = run_f32(a, {{1.0f, 2.0f, 3.0f, 4.0f}}, 1);
  EXPECT_EQ(s, (std::vector<float>{22.0f}));
  const std::string bad = text + "let t = softmax(s, axis=1)\n";
  expect_failure(bad, {1, "op: attr not valid", 8, 1, "let"});
}

// ---- source builder ------------------------------------------------------

TessaryString str(const char* s) { return TessaryString{reinterpret_cast<const uint8_t*>(s), std::strlen(s)}; }

// Owns one source builder for the scope of a test. Each helper builds its descriptor from locals
// that live through the call, since descriptors hold pointers into them; dtype 8 is the code every
// f32 tensor in these tests uses.
struct Builder {
  Builder() : b(tessary_source_builder_new()) {}
  ~Builder() { tessary_source_builder_free(b); }
  int32_t input(const char* name, std::vector<uint64_t> dims, uint8_t dtype = 8) {
    TessaryTensorDescriptor d{str(name), dtype, dims.data(), dims.size()};
    return tessary_source_builder_input(b, &d);
  }
  int32_t op(const char* result, const char* op, std::vector<const char*> inputs, std::vector<uint64_t> dims = {}) {
    std::vector<TessaryString> ins;
    for (const char* i : inputs) ins.push_back(str(i));
    TessaryOpDescriptor d{str(result), str(op), ins.data(), ins.size(), dims.data(), dims.size()};
    return tessary_source_builder_op(b, &d);
  }
  int32_t output(const char* name) { return tessary_source_builder_output(b, str(name).ptr, std::strlen(name)); }
  // The same two-call protocol as compile() above: a length query at capacity 0, then the real
  // write.
  Bytes compile() {
    uint8_t probe;
    const int32_t len = tessary_source_builder_compile(b, &probe, 0);
    if (len < 0) return {};
    Bytes out(static_cast<size_t>(len));
    EXPECT_EQ(tessary_source_builder_compile(b, out.data(), out.size()), len);
    return out;
  }
  TessarySourceBuilder* b;
};

// Builder errors carry no location and no rejected fragment, so those queries must read 0 and
// null.
void expect_record(int32_t code, const char* message) {
  EXPECT_EQ(tessary_last_error(), code);
  ASSERT_NE(tessary_last_error_message(), nullptr);
  EXPECT_STREQ(tessary_last_error_message(), message);
  EXPECT_EQ(tessary_last_error_line(), 0u);
  EXPECT_EQ(tessary_last_error_column(), 0u);
  EXPECT_EQ(tessary_last_error_rejected(), nullptr);
}

TEST(SourceBuilder, ArgumentChecksInOrder) {
  TessaryTensorDescriptor d{str("x"), 8, nullptr, 0};
  // A null builder is checked before the descriptor.
  EXPECT_EQ(tessary_source_builder_input(nullptr, &d), -1);
  expect_record(10, "source builder null");
  Builder b;
  EXPECT_EQ(tessary_source_builder_input(b.b, nullptr), -1);
  expect_record(10, "tensor descriptor null");
  // The dtype is checked before the shape.
  EXPECT_EQ(b.input("a", {2}, 6), -1);
  expect_record(11, "dtype unsupported");
  EXPECT_EQ(b.input("b", {}), -1);
  expect_record(5, "shape missing");
  // Nine dimensions are refused.
  EXPECT_EQ(b.input("c", {1, 1, 1, 1, 1, 1, 1, 1, 1}), -1);
  expect_record(5, "shape bad");
  EXPECT_EQ(b.input("c", {4294967296u, 4294967296u}), -1);  // no session could hold it
  expect_record(5, "shape bad");
  // Failed calls still interned their names: the next new name is symbol 3.
  EXPECT_EQ(b.input("x", {2}, 0), 3);
  EXPECT_EQ(tessary_last_error(), 0);
  // Names intern as they are first seen: a is 0, b is 1, and c is 2 (the second c reuses it), so x
  // is 3 and reuses 3 again.
  EXPECT_EQ(b.input("x", {2}), 3);  // same name, same symbol
  // A string with a null pointer but a nonzero length is refused.
  TessaryString bad_name{nullptr, 2};
  TessaryTensorDescriptor nd{bad_name, 8, nullptr, 0};
  EXPECT_EQ(tessary_source_builder_input(b.b, &nd), -1);
  expect_record(10, "string null");

  uint64_t dims[] = {2};
  // Two f32 elements need 8 bytes, so a byte length of 6 fails before the null data pointer is
  // looked at.
  TessaryConstDescriptor c{str("k"), 8, dims, 1, nullptr, 6};
  EXPECT_EQ(tessary_source_builder_const(b.b, &c), -1);
  expect_record(5, "const byte len");
  c.byte_len = 8;
  EXPECT_EQ(tessary_source_builder_const(b.b, &c), -1);
  expect_record(10, "bytes null");
  c.byte_len = 0;
  // With byte length 0 and rank 0, the missing shape is what gets reported.
  c.rank = 0;
  EXPECT_EQ(tessary_source_builder_const(b.b, &c), -1);
  expect_record(5, "shape missing");

  // Op kinds are case-sensitive: "Add" is unknown, while "add" below is accepted.
  EXPECT_EQ(b.op("y", "Add", {"x", "x"}), -1);
  expect_record(3, "source op unknown");
  TessaryOpDescriptor od{str("y"), str("add"), nullptr, 2, nullptr, 0};
  EXPECT_EQ(tessary_source_builder_op(b.b, &od), -1);
  expect_record(10, "source op inputs null");
  EXPECT_GE(b.op("y", "add", {"x", "x"}), 0);
  EXPECT_EQ(b.output("y"), b.op("y2", "relu", {"y"}) - 1);
  // Freeing a null builder must not crash.
  tessary_source_builder_free(nullptr);
}

TEST(SourceBuilder, CompileFailuresAndReuse) {
  {
    Builder b;
    b.input("x", {2});
    // Adding an op whose input was never defined succeeds; the unresolved name only fails at
    // compile.
    b.op("y", "relu", {"nowhere"});
    b.output("y");
    EXPECT_TRUE(b.compile().empty());
    expect_record(2, "op: unresolved input");
  }
  {
    Builder b;
    b.input("x", {2});
    // A second input with the same name is accepted here (it maps to the same symbol) and only
    // rejected by compile.
    b.input("x", {2});
    b.output("x");
    EXPECT_TRUE(b.compile().empty());
    expect_record(2, "source: duplicate name");
  }
  Builder b;
  b.input("x", {3});
  b.op("y", "neg", {"x"});
  b.output("y");
  // A null output pointer is refused even at capacity 0, which is why the length query passes
  // `probe`.
  EXPECT_EQ(tessary_source_builder_compile(b.b, nullptr, 0), -1);
  expect_record(10, "archive output null");
  const Bytes first = b.compile();
  ASSERT_FALSE(first.empty());
  // Compiling does not consume the builder: a second compile gives identical bytes.
  EXPECT_EQ(b.compile(), first);
  // -0.0 compares equal to 0.0, so the sign of neg(0) is not checked.
  EXPECT_EQ(run_f32(first, {{1.0f, -2.0f, 0.0f}}, 3), (std::vector<float>{-1.0f, 2.0f, -0.0f}));
  // Extended after compiling: an alias names the new output port.
  b.op("z", "abs", {"y"});
  // The two lengths are those of "z" (1) and "magnitude" (9).
  EXPECT_GE(tessary_source_builder_output_alias(b.b, str("z").ptr, 1, str("magnitude").ptr, 9), 0);
  const Bytes second = b.compile();
  const int32_t h = tessary_session_load(second.data(), second.size());
  ASSERT_GE(h, 0);
  ASSERT_EQ(tessary_session_output_count(h), 2);
  uint8_t name[16] = {};
  // The name is written without a terminator and its length (9) is returned, so the string is
  // built from that length.
  EXPECT_EQ(tessary_session_output_name(h, 1, name, sizeof name), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 9), "magnitude");
  tessary_session_close(h);
}

TEST(SourceBuilder, ConstRefReadsThroughTheTensorRoot) {
  const auto dir = std::filesystem::temp_directory_path() / ("tessary_ref_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<float> values = {1.5f, -2.0f, 4.0f};
  // The digest below covers only the 12 value bytes at offset 4, the same range the reference
  // describes, not the padding.
  std::vector<uint8_t> file(16, 0xEE);  // 4 bytes of padding before the values
  std::memcpy(file.data() + 4, values.data(), 12);
  std::ofstream(dir / "w.bin", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  const tessary::Digest digest = tessary::blake3_digest(std::span<const uint8_t>(file.data() + 4, 12));

  // The variable is saved and restored at the end so later tests see the environment as it was;
  // the relative path w.bin is looked up under the directory set here.
  const char* old = std::getenv("TESSARY_EXTERNAL_TENSOR_ROOT");
  const std::string saved = old ? old : "";
  setenv("TESSARY_EXTERNAL_TENSOR_ROOT", dir.c_str(), 1);

  Builder b;
  b.input("x", {3});
  uint64_t dims[] = {3};
  TessaryConstRefDescriptor c{};
  c.name = str("w");
  c.dtype = 8;
  c.dims = dims;
  c.rank = 1;
  c.path = str("w.bin");
  c.byte_offset = 4;
  c.byte_len = 12;
  std::memcpy(c.digest, digest.data(), 32);
  EXPECT_GE(tessary_source_builder_const_ref(b.b, &c), 0);
  b.op("y", "mul", {"x", "w"});
  b.output("y");
  const Bytes a = b.compile();
  ASSERT_FALSE(a.empty()) << tessary_last_error_message();
  // Elementwise x times w: 2 x 1.5 = 3, 3 x -2 = -6, 0.5 x 4 = 2.
  EXPECT_EQ(run_f32(a, {{2.0f, 3.0f, 0.5f}}, 3), (std::vector<float>{3.0f, -6.0f, 2.0f}));

  // One altered digest byte: an external-constant error.
  c.digest[0] ^= 1;
  Builder b2;
  // The result is ignored: the digest mismatch surfaces when compiling, as external-constant code
  // 6.
  tessary_source_builder_const_ref(b2.b, &c);
  // The constant itself is the output, so no op is needed to reach it.
  b2.output("w");
  EXPECT_TRUE(b2.compile().empty());
  EXPECT_EQ(tessary_last_error(), 6);

  if (old) {
    setenv("TESSARY_EXTERNAL_TENSOR_ROOT", saved.c_str(), 1);
  } else {
    unsetenv("TESSARY_EXTERNAL_TENSOR_ROOT");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
