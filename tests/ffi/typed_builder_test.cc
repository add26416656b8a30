// The builder's typed and attribute functions through the C interface: their
// refusals with code and message, and the archives they compile, read back
// call by call with the internal decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compiler/compile_fixture.h"
#include "compiler/compiler.h"
#include "compiler/source/lowering.h"
#include "ffi/source_builder.h"
#include "tessary/tessary.h"
#include "typed_builder.h"

namespace {

using namespace tessary_test;
using tessary::CallKind;
using tessary::DTypeId;
using tessary::KernelCall;

void expect_record(int32_t code, const std::string& message, uint64_t line = 0, uint64_t column = 0,
                   const char* rejected = nullptr) {
  EXPECT_EQ(tessary_last_error(), code) << message;
  // The ASSERT returns from this void helper when the message is null, so the string built on the
  // next line never reads a null pointer.
  ASSERT_NE(tessary_last_error_message(), nullptr) << message;
  EXPECT_EQ(std::string(tessary_last_error_message()), message);
  EXPECT_EQ(tessary_last_error_line(), line) << message;
  EXPECT_EQ(tessary_last_error_column(), column) << message;
  // A null `rejected` demands that the record carry no fragment at all; an empty string would not
  // satisfy the check below.
  if (rejected == nullptr) {
    EXPECT_EQ(tessary_last_error_rejected(), nullptr) << message;
  } else {
    // Asserting first stops the helper on a null fragment before EXPECT_STREQ compares it.
    ASSERT_NE(tessary_last_error_rejected(), nullptr) << message;
    EXPECT_STREQ(tessary_last_error_rejected(), rejected) << message;
  }
}

// Feature names are matched exactly, and the call answers 1 or 0. A trailing space, another letter
// case and a shorter prefix are each refused, so the lookup does no trimming, case folding or
// prefix matching.
TEST(TypedBuilder, FeaturesAreAnnounced) {
  for (const char* name : {"source-builder.typed", "source-builder.attrs"}) {
    // The length comes from strlen and is passed explicitly, so the terminating zero byte is never
    // part of the name.
    EXPECT_EQ(tessary_feature_supported(reinterpret_cast<const uint8_t*>(name), std::strlen(name)), 1) << name;
  }
  for (const char* name : {"source-builder.typed ", "source-builder.Attrs", "source-builder.type"}) {
    EXPECT_EQ(tessary_feature_supported(reinterpret_cast<const uint8_t*>(name), std::strlen(name)), 0) << name;
  }
}

// (what, call, code, message): every refusal of the typed functions, with
// line and column 0 and no fragment, and no statement left behind.
struct Refusal {
  // A label used only in failure output.
  const char* what;
  // Receives a fresh Builder for each case and returns the raw C result, which must be -1.
  std::function<int32_t(Builder&)> call;
  // The expected error code. In the table below, 10 marks null or malformed pointers and strings,
  // 11 an element type, 5 a shape or byte length, and 3 an unknown op name.
  int32_t code;
  const char* message;
};

TEST(TypedBuilder, DeclarationRefusals) {
  // A shared shape [2, 3] for the cases that fill descriptors by hand. The lambdas below capture
  // these locals by reference, and every call runs inside this test.
  const uint64_t d2[] = {2, 3};
  // Four zero bytes given as attribute text with length 0, so the attribute pointer is non-null
  // but the text is empty.
  const uint8_t four[4] = {};
  // A lone 0xFF byte, which never occurs in valid UTF-8. It drives the "string utf8" refusals for
  // names, paths and attribute text.
  const uint8_t bad_utf8[] = {0xFF};
  // Declares an input named "x". Only the type tag and the dims vary between cases.
  const auto tensor = [](Builder& b, uint8_t dtype, std::vector<uint64_t> dims) {
    return b.try_input("x", dtype, dims);
  };
  // Declares a constant "c" of `len` zero bytes. Only the length matters, since each case is
  // refused on its type, byte count or shape before any value is read.
  const auto constant = [](Builder& b, uint8_t dtype, std::vector<uint64_t> dims, size_t len) {
    const Bytes bytes(len);
    return b.try_const("c", dtype, dims, bytes);
  };
  // Cases run in table order, but each gets its own builder, so no case depends on another.
  const Refusal cases[] = {
      {"input: null descriptor", [](Builder& b) { return tessary_source_builder_typed_input(b.get(), nullptr); }, 10,
       "tensor descriptor null"},
      {"input: bad name",
       [&](Builder& b) {
         // The name is a single invalid byte. The tag and shape are valid, so the name is the only
         // thing to refuse.
         const TessaryTensorDescriptor d{{bad_utf8, 1}, kI32, d2, 2};
         return tessary_source_builder_typed_input(b.get(), &d);
       },
       10, "string utf8"},
      {"input: f64", [&](Builder& b) { return tensor(b, kF64, {2}); }, 11, "dtype unsupported"},
      {"input: tag 12", [&](Builder& b) { return tensor(b, 12, {2}); }, 11, "dtype unsupported"},
      {"input: tag 255", [&](Builder& b) { return tensor(b, 255, {2}); }, 11, "dtype unsupported"},
      {"input: rank 0", [&](Builder& b) { return tensor(b, kI64, {}); }, 5, "shape missing"},
      {"input: rank 9", [&](Builder& b) { return tensor(b, kU8, std::vector<uint64_t>(9, 1)); }, 5, "shape bad"},
      {"input: null dims",
       [](Builder& b) {
         // Null dims with a non-zero rank count as a bad shape (code 5), not as a null-pointer
         // error (code 10).
         const TessaryTensorDescriptor d{str("x"), kF16, nullptr, 2};
         return tessary_source_builder_typed_input(b.get(), &d);
       },
       5, "shape bad"},
      // The byte size is reckoned in the declared type: 2^63 i64 elements
      // cannot be held, 2^63 bytes can.
      {"input: i64 too large", [&](Builder& b) { return tensor(b, kI64, {uint64_t{1} << 62, 2}); }, 5, "shape bad"},
      {"const: null descriptor", [](Builder& b) { return tessary_source_builder_typed_const(b.get(), nullptr); }, 10,
       "const descriptor null"},
      // The type is checked before the byte length.
      {"const: f64", [&](Builder& b) { return constant(b, kF64, {2}, 6); }, 11, "dtype unsupported"},
      {"const: i32 of 6 bytes", [&](Builder& b) { return constant(b, kI32, {2}, 6); }, 5, "const byte len"},
      {"const: f16 of 3 bytes", [&](Builder& b) { return constant(b, kF16, {2}, 3); }, 5, "const byte len"},
      {"const: u64 of 12 bytes", [&](Builder& b) { return constant(b, kU64, {2}, 12); }, 5, "const byte len"},
      // Packed i4 bytes have no multiple: the shape is looked at next.
      {"const: i4 of 3 bytes, rank 0", [&](Builder& b) { return constant(b, kI4, {}, 3); }, 5, "shape missing"},
      {"const: null bytes",
       [&](Builder& b) {
         // A rank of 1 reads only the first entry of d2, giving shape [2]. The refusal comes from
         // the null byte pointer paired with a non-zero length.
         const TessaryConstDescriptor d{str("c"), kI32, d2, 1, nullptr, 4};
         return tessary_source_builder_typed_const(b.get(), &d);
       },
       10, "bytes null"},
      {"const ref: null descriptor",
       [](Builder& b) { return tessary_source_builder_typed_const_ref(b.get(), nullptr); }, 10,
       "const ref descriptor null"},
      {"const ref: bad path",
       [&](Builder& b) {
         // Value-initialising the descriptor zeroes every field not set below, so the only bad
         // field here is the path.
         TessaryConstRefDescriptor d{};
         d.name = str("c");
         d.dtype = kI8;
         d.dims = d2;
         d.rank = 2;
         d.path = {bad_utf8, 1};
         return tessary_source_builder_typed_const_ref(b.get(), &d);
       },
       10, "string utf8"},
      {"const ref: f64",
       [&](Builder& b) {
         // The path stays empty from value-initialisation, and the refusal is reported on the
         // type.
         TessaryConstRefDescriptor d{};
         d.name = str("c");
         d.dtype = kF64;
         d.dims = d2;
         d.rank = 2;
         return tessary_source_builder_typed_const_ref(b.get(), &d);
       },
       11, "dtype unsupported"},
      {"const ref: rank 9",
       [&](Builder& b) {
         // The e8cb tag is accepted elsewhere, so in this case rank 9 is the only reason for
         // refusal.
         const std::vector<uint64_t> nine(9, 1);
         TessaryConstRefDescriptor d{};
         d.name = str("c");
         d.dtype = kE8cb;
         d.dims = nine.data();
         d.rank = 9;
         return tessary_source_builder_typed_const_ref(b.get(), &d);
       },
       5, "shape bad"},
      {"op: null descriptor",
       [&](Builder& b) { return tessary_source_builder_op_attrs(b.get(), nullptr, four, 0); }, 10, "source op null"},
      {"op: unknown op", [](Builder& b) { return b.try_op("y", "Relu", {"x"}); }, 3, "source op unknown"},
      {"op: null inputs",
       [&](Builder& b) {
         // A null input list with a count of 1 is refused. Compare the case below, where a null
         // list with count 0 passes and the failure is the attribute text.
         const TessaryOpDescriptor d{str("y"), str("relu"), nullptr, 1, nullptr, 0};
         return tessary_source_builder_op_attrs(b.get(), &d, four, 0);
       },
       10, "source op inputs null"},
      {"op: rank 9", [](Builder& b) { return b.try_op("y", "relu", {"x"}, "", std::vector<uint64_t>(9, 1)); }, 5,
       "shape bad"},
      {"op: null attribute text",
       [&](Builder& b) {
         // One valid input, so the only fault left is the null attribute pointer given a length of
         // 3.
         const TessaryString in = str("x");
         const TessaryOpDescriptor d{str("y"), str("relu"), &in, 1, nullptr, 0};
         return tessary_source_builder_op_attrs(b.get(), &d, nullptr, 3);
       },
       10, "string null"},
      {"op: attribute text not UTF-8",
       [&](Builder& b) {
         // A null input list with count 0 is accepted, which leaves the attribute bytes as the
         // thing checked.
         const TessaryOpDescriptor d{str("y"), str("relu"), nullptr, 0, nullptr, 0};
         return tessary_source_builder_op_attrs(b.get(), &d, bad_utf8, 1);
       },
       10, "string utf8"},
      // A "to" the op cannot write is refused after the text is read.
      {"op: cast to f64", [](Builder& b) { return b.try_op("y", "cast", {"x"}, "to=9"); }, 11, "dtype unsupported"},
      {"op: cast to i4", [](Builder& b) { return b.try_op("y", "cast", {"x"}, "to=10"); }, 11, "dtype unsupported"},
      {"op: cast to 200", [](Builder& b) { return b.try_op("y", "cast", {"x"}, "to=200"); }, 11, "dtype unsupported"},
      {"op: dequantize to i32", [](Builder& b) { return b.try_op("y", "dequantize", {"q"}, "to=4"); }, 11,
       "dtype unsupported"},
  };
  // A fresh builder per case, so the emptiness checks below cannot be spoiled by an earlier case's
  // statements.
  for (const Refusal& r : cases) {
    Builder b;
    EXPECT_EQ(r.call(b), -1) << r.what;
    // Line and column are 0 and there is no fragment for every typed-declaration refusal.
    expect_record(r.code, r.message);
    // Nothing was appended: the builder compiles the empty program.
    const Bytes archive = b.compile();
    ASSERT_FALSE(archive.empty()) << r.what;
    // Zero inputs and zero kernels in the loaded archive show that nothing was declared.
    Session s(archive);
    EXPECT_EQ(tessary_session_input_count(s.handle()), 0) << r.what;
    EXPECT_EQ(tessary_session_kernel_count(s.handle()), 0) << r.what;
  }
  const TessaryTensorDescriptor d{str("x"), kI32, d2, 2};
  // A null builder is reported before the descriptor is looked at. The calls below pass a null
  // descriptor too, and still name the builder.
  EXPECT_EQ(tessary_source_builder_typed_input(nullptr, &d), -1);
  expect_record(10, "source builder null");
  EXPECT_EQ(tessary_source_builder_typed_const(nullptr, nullptr), -1);
  expect_record(10, "source builder null");
  EXPECT_EQ(tessary_source_builder_typed_const_ref(nullptr, nullptr), -1);
  expect_record(10, "source builder null");
  EXPECT_EQ(tessary_source_builder_op_attrs(nullptr, nullptr, nullptr, 0), -1);
  expect_record(10, "source builder null");
}

// Each type tag is accepted both as an input and as a constant, using the byte size that tag gives
// six elements.
TEST(TypedBuilder, AcceptedDeclarations) {
  Builder b;
  // Every declarable tag, and the same tag as a constant of matching bytes.
  const struct {
    uint8_t tag;
    // The byte length for a [2, 3] shape: 1 byte per element for bool, u8 and i8; 2 for f16 and
    // bf16; 4 for i32 and f32; 8 for u64 and i64; two i4 per byte (6 → 3); and for e8cb the (count
    // + 7) / 8 used by build_quantized (6 → 1).
    size_t bytes;  // for 6 elements
  } types[] = {{kBool, 6}, {kU8, 6},  {kI8, 6},  {kU64, 48}, {kI32, 24}, {kI64, 48},
               {kF16, 12}, {kBF16, 12}, {kF32, 24}, {kI4, 3},   {kE8cb, 1}};
  for (const auto& t : types) {
    // The tag number suffix keeps the names unique, for example "in8" and "c8" for f32.
    const std::string n = std::to_string(t.tag);
    EXPECT_GE(b.try_input("in" + n, t.tag, {2, 3}), 0) << n << ": " << Builder::message();
    EXPECT_GE(b.try_const("c" + n, t.tag, {2, 3}, Bytes(t.bytes)), 0) << n << ": " << Builder::message();
  }
  // A byte size past what f32 may hold is fine for the packed types.
  EXPECT_GE(b.try_input("big", kI4, {UINT64_MAX}), 0) << Builder::message();
  const TessaryTensorDescriptor big_f32{str("big32"), kF32, nullptr, 0};
  EXPECT_EQ(tessary_source_builder_typed_input(b.get(), &big_f32), -1);
  // A zero-element bool constant with shape [0] and no bytes is accepted.
  EXPECT_GE(b.try_const("empty", kBool, {0}, Bytes()), 0);
  {
    // A u8 tensor of 2^63 elements fits a session; the output naming it is
    // not sized as an f32 tensor of the first shape and refused.
    Builder huge;
    // 2^63 u8 elements are 2^63 bytes, and that input is accepted.
    ASSERT_GE(huge.try_input("x", kU8, {std::uint64_t{1} << 63}), 0);
    ASSERT_GE(tessary_source_builder_output(huge.get(), reinterpret_cast<const uint8_t*>("x"), 1), 0);
    // The program whose output is that input still compiles to an archive.
    EXPECT_FALSE(huge.compile().empty()) << Builder::message();
  }
  // Rank 0 with null dims is refused as "shape missing". An empty constant needs rank 1 with a
  // zero dimension, as "empty" above has.
  const TessaryConstDescriptor empty_null{str("empty2"), kI64, nullptr, 0, nullptr, 0};
  EXPECT_EQ(tessary_source_builder_typed_const(b.get(), &empty_null), -1);  // rank 0: shape missing
  expect_record(5, "shape missing");
}

TEST(TypedBuilder, AttributeTextFailuresCarryTheirPlace) {
  const struct {
    const char* op;
    const char* attrs;
    int32_t code;
    const char* message;
    uint64_t column;
    const char* rejected;
  } cases[] = {
      {"reduce_sum", "axes", 1, "source: bad v2 syntax", 1, "axes"},
      {"reduce_sum", "axes=[1],", 1, "source: bad v2 syntax", 9, ","},
      {"reduce_sum", "axes=[1], keepdims=2", 1, "attr: expected bool", 11, "keepdims=2"},
      {"reduce_sum", "axes=[40]", 1, "attr: axis out of range", 1, "axes=[40]"},
      {"relu", "foo=1", 1, "op: unknown attr", 1, "foo=1"},
      {"relu", " axis=1", 1, "op: attr not valid", 2, "axis=1"},
      {"conv2d", "stride=2", 1, "attr: expected list", 1, "stride=2"},
      {"conv2d", "pads=[1, 2, 3]", 1, "attr: bad list length", 1, "pads=[1,"},
      {"dequantize", "scale=0.5, weight_layout=2", 1, "attr: bad number", 12, "weight_layout=2"},
      {"dequantize", "scale=1e", 1, "source: bad v2 syntax", 9, "<eol>"},
      {"matmul", "act_quant=1", 1, "op: attr not valid", 1, "act_quant=1"},
  };
  // "x" is never declared in these builders, yet the record names the attribute failure, not the
  // missing operand.
  for (const auto& c : cases) {
    Builder b;
    EXPECT_EQ(b.try_op("y", c.op, {"x"}, c.attrs), -1) << c.attrs;
    expect_record(c.code, c.message, 1, c.column, c.rejected);
  }
  // Names met before the failing check keep their symbols.
  Builder b;
  EXPECT_EQ(b.try_input("x", kF16, {2}), 0);
  EXPECT_EQ(b.try_op("y", "reduce_sum", {"x", "w"}, "keepdims=yes"), -1);
  EXPECT_EQ(b.try_input("z", kF16, {2}), 3);
}

// The graph the builder's program lowers to, compiled inside the library:
// the compiler's own message, which the C interface reports as code 12
// "source builder compile".
std::string compiler_message(const Builder& b) {
  // Reaches into the builder's program and runs lowering and the compiler directly. This recovers
  // the compiler's own message, which the C interface hides behind code 12.
  auto graph = tessary::lower_ir(b.get()->program);
  // The "lowering: " prefix keeps a lowering failure from being mistaken for a compiler message.
  if (!graph) return "lowering: " + std::string(graph.error().message);
  tessary::Compiler compiler(std::move(*graph));
  auto archive = compiler.compile();
  // "(compiled)" is the success marker the tests compare against.
  return archive ? "(compiled)" : std::string(archive.error().message);
}

tessary::testing::Decoded compile_and_decode(Builder& b) {
  const Bytes archive = b.compile();
  // An empty archive is recorded as a test failure with the builder's last message.
  EXPECT_FALSE(archive.empty()) << Builder::message();
  return tessary::testing::decode_archive(archive);
}

// Collects the decoded calls of one variant type R, in archive order. The pointers point into `d`
// and are only valid while `d` lives.
template <class R>
std::vector<const R*> calls_of(const tessary::testing::Decoded& d) {
  std::vector<const R*> out;
  for (const KernelCall& c : d.calls) {
    if (const R* r = c.get_if<R>()) out.push_back(r);
  }
  return out;
}

// The element type of each port, in port order, so whole input or output lists can be compared at
// once.
std::vector<DTypeId> port_dtypes(const std::vector<tessary::PortDescriptor>& ports) {
  std::vector<DTypeId> out;
  for (const auto& p : ports) out.push_back(p.dtype);
  return out;
}

// The attribute text gives the archive that program text gives, byte for
// byte; the typed functions with tag 8 give what the f32 functions give.
TEST(TypedBuilder, SameArchivesAsTextAndTheF32Functions) {
  // The reference program in source text. The builder below must reproduce its archive byte for
  // byte.
  const std::string text =
      "input x: f32[1, 1, 4, 4]\n"
      "const w: f32[1, 1, 3, 3] = [1, 0, -1, 2, 0.5, 0, 0, 1, 3]\n"
      "let y: f32[1, 1, 2, 2] = conv2d(x, w, stride=[2, 2], pads=[1, 1])\n"
      "let s = reduce_sum(y, axes=[1, 3], keepdims=true)\n"
      "input a: f32[2, 2]\n"
      "let g = gemm(a, a, a, alpha=0.5, beta_bits=1065353216)\n"
      "output s\n"
      "output g\n";
  // A first call with capacity 0 only reports the needed length. The second call fills a buffer of
  // exactly that size.
  uint8_t probe;
  const int32_t len = tessary_compile_source(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &probe, 0);
  ASSERT_GT(len, 0) << Builder::message();
  Bytes from_text(static_cast<size_t>(len));
  tessary_compile_source(reinterpret_cast<const uint8_t*>(text.data()), text.size(), from_text.data(), from_text.size());

  // Little-endian f32 bytes of the same nine values as the text's const w.
  const Bytes w = le<float>({1, 0, -1, 2, 0.5f, 0, 0, 1, 3});
  Builder typed;
  typed.input("x", kF32, {1, 1, 4, 4});
  typed.constant("w", kF32, {1, 1, 3, 3}, w);
  // The conv2d result shape is given explicitly, matching the text's annotation `let y: f32[1, 1,
  // 2, 2]`.
  typed.op("y", "conv2d", {"x", "w"}, "stride=[2, 2], pads=[1, 1]", {1, 1, 2, 2});
  typed.op("s", "reduce_sum", {"y"}, "axes=[1, 3], keepdims=true");
  typed.input("a", kF32, {2, 2});
  typed.op("g", "gemm", {"a", "a", "a"}, "alpha=0.5, beta_bits=1065353216");
  typed.output("s");
  typed.output("g");
  // The builder's archive equals the text's archive byte for byte.
  EXPECT_EQ(typed.compile(), from_text);

  // Without attributes, the plain functions and the typed ones agree.
  const auto plain_program = [&](bool use_typed) {
    Builder b;
    const uint64_t xd[] = {2, 3}, wd[] = {3, 2};
    const Bytes wb = le<float>({1, 2, 3, 4, 5, 6});
    // The plain function gets tag 0 and the typed one tag 8. The test expects both archives to
    // match.
    const TessaryTensorDescriptor x{str("x"), static_cast<uint8_t>(use_typed ? 8 : 0), xd, 2};
    // The constant descriptor carries kF32 on both paths.
    const TessaryConstDescriptor c{str("w"), kF32, wd, 2, wb.data(), wb.size()};
    const TessaryString ins[] = {str("x"), str("w")};
    const TessaryOpDescriptor op{str("h"), str("matmul"), ins, 2, nullptr, 0};
    if (use_typed) {
      EXPECT_GE(tessary_source_builder_typed_input(b.get(), &x), 0);
      EXPECT_GE(tessary_source_builder_typed_const(b.get(), &c), 0);
      // A null attribute pointer with length 0 is accepted as an op with no attributes.
      EXPECT_GE(tessary_source_builder_op_attrs(b.get(), &op, nullptr, 0), 0);
    } else {
      EXPECT_GE(tessary_source_builder_input(b.get(), &x), 0);
      EXPECT_GE(tessary_source_builder_const(b.get(), &c), 0);
      EXPECT_GE(tessary_source_builder_op(b.get(), &op), 0);
    }
    b.output("h");
    return b.compile();
  };
  const Bytes plain = plain_program(false);
  // Asserting a non-empty archive first means two failed compiles cannot pass the comparison as
  // equal empty vectors.
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain_program(true), plain);
}

// Checks that typed inputs and attribute ops lower to gather, transpose, slice and cast calls with
// the expected geometry and element types.
TEST(TypedBuilder, GatherTransposeSliceAndCastCalls) {
  Builder b;
  b.input("data", kF32, {4, 3});
  b.input("idx", kI64, {2});
  // Gather on axis 0 of [4, 3] with 2 indices gives outer 1, axis_len 4, inner 3 and index_count
  // 2. The indices take 16 bytes: two i64 values of 8 bytes each.
  b.op("g", "gather", {"data", "idx"}, "axis=0", {2, 3});
  // Axis -1 counts from the last axis. That is axis 1 of [4, 3], giving outer 4, axis_len 3, inner
  // 1.
  b.op("gl", "gather", {"data", "idx"}, "axis=-1", {4, 2});
  b.constant("perm", kI64, {2}, le<int64_t>({1, 0}));
  // Transposing g [2, 3] with perm [1, 0] gives [3, 2]. The call records the input dims 2, 3 and
  // the perm.
  b.op("t", "transpose", {"g", "perm"}, "", {3, 2});
  b.input("a", kI32, {4, 2});
  b.constant("start", kI64, {1}, le<int64_t>({1}));
  b.constant("end", kI64, {1}, le<int64_t>({3}));
  // Rows 1 to 3 of an [4, 2] i32 input. The slice starts at byte 1·2·4 = 8 and covers 2·2·4 = 16
  // bytes, which is 4 elements.
  b.op("s", "slice", {"a", "start", "end"}, "", {2, 2});
  // "to" takes the type tags of the Tag enum: 8 is f32 and 6 is f16.
  b.op("c32", "cast", {"a"}, "to=8", {4, 2});
  b.op("c16", "cast", {"a"}, "to=6", {4, 2});
  // With no "to", the expected call is i32 to f32.
  b.op("cdef", "cast", {"a"}, "", {4, 2});
  // Tag 2 is i8, so this cast reads c32's f32 values. Each of the four casts covers 8 elements.
  b.op("c8", "cast", {"c32"}, "to=2", {4, 2});
  // The order of output calls fixes the order of the decoded output ports checked below.
  for (const char* out : {"t", "gl", "s", "c32", "c16", "cdef", "c8"}) b.output(out);
  const auto d = compile_and_decode(b);

  const auto gathers = calls_of<tessary::GatherCall>(d);
  ASSERT_EQ(gathers.size(), 2u);
  EXPECT_EQ(gathers[0]->index_dtype, DTypeId::I64);
  EXPECT_EQ(gathers[0]->dtype, DTypeId::F32);
  EXPECT_EQ((std::vector<uint64_t>{gathers[0]->outer, gathers[0]->axis_len, gathers[0]->inner,
                                   gathers[0]->index_count}),
            (std::vector<uint64_t>{1, 4, 3, 2}));
  EXPECT_EQ(gathers[0]->indices.len, 16u);
  EXPECT_EQ((std::vector<uint64_t>{gathers[1]->outer, gathers[1]->axis_len, gathers[1]->inner}),
            (std::vector<uint64_t>{4, 3, 1}));

  const auto transposes = calls_of<tessary::TransposeCall>(d);
  ASSERT_EQ(transposes.size(), 1u);
  EXPECT_EQ(transposes[0]->dtype, DTypeId::F32);
  EXPECT_EQ(transposes[0]->rank, 2);
  EXPECT_EQ(transposes[0]->dims[0], 2u);
  EXPECT_EQ(transposes[0]->dims[1], 3u);
  EXPECT_EQ(transposes[0]->perm[0], 1);
  EXPECT_EQ(transposes[0]->perm[1], 0);

  const auto layouts = calls_of<tessary::LayoutCall>(d);
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0]->kind, CallKind::Slice);
  EXPECT_EQ(layouts[0]->dtype, DTypeId::I32);
  EXPECT_EQ(layouts[0]->input.offset, 8u);  // row 1 of rows of two i32
  EXPECT_EQ(layouts[0]->input.len, 16u);
  EXPECT_EQ(layouts[0]->n, 4u);

  const auto casts = calls_of<tessary::CastCall>(d);
  ASSERT_EQ(casts.size(), 4u);
  const std::vector<std::pair<DTypeId, DTypeId>> want = {
      {DTypeId::I32, DTypeId::F32}, {DTypeId::I32, DTypeId::F16}, {DTypeId::I32, DTypeId::F32},
      {DTypeId::F32, DTypeId::I8}};
  for (size_t i = 0; i < casts.size(); ++i) {
    EXPECT_EQ(casts[i]->src_dtype, want[i].first) << i;
    EXPECT_EQ(casts[i]->dtype, want[i].second) << i;
    EXPECT_EQ(casts[i]->n, 8u) << i;
  }

  // Inputs appear in declaration order: data, idx, a.
  EXPECT_EQ(port_dtypes(d.inputs), (std::vector<DTypeId>{DTypeId::F32, DTypeId::I64, DTypeId::I32}));
  EXPECT_EQ(port_dtypes(d.outputs), (std::vector<DTypeId>{DTypeId::F32, DTypeId::F32, DTypeId::I32, DTypeId::F32,
                                                          DTypeId::F16, DTypeId::F32, DTypeId::I8}));
  // The session reports the tags a host sees.
  Session s(b.compile());
  ASSERT_TRUE(s.loaded());
  // The session reports the C tags: input 1 is idx (i64), output 6 is c8 (i8), and output 2 is s,
  // four i32 values or 16 bytes.
  EXPECT_EQ(tessary_session_input_dtype(s.handle(), 1), kI64);
  EXPECT_EQ(tessary_session_output_dtype(s.handle(), 6), kI8);
  EXPECT_EQ(tessary_session_output_byte_len(s.handle(), 2), 16);
}

// Element-wise results keep their operand type: a comparison of f16 values yields f16 and of u8
// values yields u8, never bool.
TEST(TypedBuilder, ElementWiseResultsKeepTheOperandType) {
  Builder b;
  b.input("h", kF16, {4});
  b.input("k", kF16, {4});
  b.input("m", kBool, {4});
  b.input("u", kU8, {4});
  b.input("v", kU8, {4});
  // less on two f16 inputs gives an f16 result. Its output is 4 × 2 = 8 bytes.
  b.op("lt", "less", {"h", "k"});
  // where takes a bool condition and f16 branches. The condition is one byte per element, and the
  // result is f16.
  b.op("w", "where", {"m", "h", "k"}, "", {4});
  b.op("x", "xor", {"u", "v"});
  b.op("n", "bnot", {"x"});
  // The three binary calls appear in this order: less, xor, equal.
  b.op("e", "equal", {"u", "v"});
  for (const char* out : {"lt", "w", "n", "e"}) b.output(out);
  const auto d = compile_and_decode(b);
  const auto binaries = calls_of<tessary::BinaryCall>(d);
  ASSERT_EQ(binaries.size(), 3u);
  EXPECT_EQ(binaries[0]->dtype, DTypeId::F16);
  EXPECT_EQ(binaries[0]->output.len, 8u);
  EXPECT_EQ(binaries[1]->dtype, DTypeId::U8);
  EXPECT_EQ(binaries[2]->dtype, DTypeId::U8);
  const auto unaries = calls_of<tessary::UnaryCall>(d);
  ASSERT_EQ(unaries.size(), 1u);
  EXPECT_EQ(unaries[0]->kind, CallKind::Bnot);
  EXPECT_EQ(unaries[0]->dtype, DTypeId::U8);
  const auto wheres = calls_of<tessary::WhereCall>(d);
  ASSERT_EQ(wheres.size(), 1u);
  EXPECT_EQ(wheres[0]->dtype, DTypeId::F16);
  EXPECT_EQ(wheres[0]->cond.len, 4u);  // one bool byte per element
  EXPECT_EQ(port_dtypes(d.outputs), (std::vector<DTypeId>{DTypeId::F16, DTypeId::F16, DTypeId::U8, DTypeId::U8}));
}

// Each declaration is accepted by the builder. The mixed operand types (f16 with f32, or u8 with
// f16) are refused only at compile, with code 1 instead of 12.
TEST(TypedBuilder, OperandsOfOneValueMustShareAType) {
  const struct {
    const char* op;
    std::vector<std::string> inputs;
  } cases[] = {{"add", {"h", "f"}}, {"matmul", {"h", "f"}}, {"where", {"m", "h", "f"}}, {"concat", {"u", "h"}}};
  for (const auto& c : cases) {
    Builder b;
    b.input("h", kF16, {2, 2});
    b.input("f", kF32, {2, 2});
    b.input("m", kBool, {2, 2});
    b.input("u", kU8, {2, 2});
    b.op("y", c.op, c.inputs, "", {2, 2});
    b.output("y");
    EXPECT_TRUE(b.compile().empty()) << c.op;
    expect_record(1, "op: dtype mismatch");
  }
}

// A weight declared OUTPUT_MAJOR: x [1, k] f32 times dequantize(w, scales,
// zero points) with per-column scales, the weight bound at run time.
struct Quantized {
  // Defaults give a [1, 8] activation times an [8, 3] weight. Each test case changes only the
  // fields it names.
  uint64_t k = 8, n = 3;
  uint8_t weight = kI8;
  bool weight_is_constant = false;
  // The default attributes ask for per-column scales (axis=1), OUTPUT_MAJOR layout and
  // act_quant=1.
  std::string attrs = "axis=1, weight_layout=1, act_quant=1";
  // Empty means n zeros; a non-empty list is used as given.
  std::vector<int32_t> zero_points = {};  // n zeros when empty
  bool codebook = false;
  // Empty means the dequantize result is [k, n]. A non-empty value overrides the declared shape.
  std::vector<uint64_t> result = {};  // [k, n] when empty
};

// Builds x, the weight, per-column scales of 0.5, zero points and an optional codebook, then y =
// matmul(x, dequantize(...)).
void build_quantized(Builder& b, const Quantized& q) {
  b.input("x", kF32, {1, q.k});
  const std::vector<uint64_t> wd = {q.k, q.n};
  if (q.weight_is_constant) {
    const uint64_t count = q.k * q.n;
    // Bytes for a constant weight: i4 packs two elements per byte, rounded up; e8cb takes one byte
    // per eight, rounded up; other tags take one byte each. For k = 3, n = 3 as i4, 9 elements
    // need 5 bytes.
    const size_t bytes = q.weight == kI4 ? (count + 1) / 2 : q.weight == kE8cb ? (count + 7) / 8 : count;
    b.constant("w", q.weight, wd, Bytes(bytes, 1));
  } else {
    b.input("w", q.weight, wd);
  }
  b.constant("s", kF32, {q.n}, le(std::vector<float>(q.n, 0.5f)));
  b.constant("z", kI32, {q.n}, le(q.zero_points.empty() ? std::vector<int32_t>(q.n, 0) : q.zero_points));
  std::vector<std::string> ins = {"w", "s", "z"};
  if (q.codebook) {
    // A [256, 8] i8 codebook, which is 2048 bytes, added as the fourth dequantize input.
    b.constant("cb", kI8, {256, 8}, Bytes(2048, 1));
    ins.push_back("cb");
  }
  b.op("d", "dequantize", ins, q.attrs, q.result.empty() ? wd : q.result);
  b.op("y", "matmul", {"x", "d"});
  b.output("y");
}

TEST(TypedBuilder, OutputMajorDeclarationsAreChecked) {
  // The texts keep their runs of 18 spaces.
  const std::string gap(18, ' ');
  const struct {
    const char* what;
    Quantized q;
    std::string message;
  } cases[] = {
      {"a constant with bytes", {.weight_is_constant = true},
       "Dequantize over a graph constant with bytes declared weight_layout = OUTPUT_MAJOR; those bytes are [k,n] and "
       "the declaration describes bound bytes. Set act_quant = W8A8_TOKEN_SYM to opt the constant into the fused "
       "output-major decode path \u2014 the compiler transposes it for you. (A zero-byte constant is a weightless "
       "\u03ba binding and may declare OUTPUT_MAJOR.)"},
      {"W8A32", {.attrs = "axis=1, weight_layout=1"},
       "weight_layout = OUTPUT_MAJOR requires act_quant = W8A8_TOKEN_SYM;" + gap +
           "there is no output-major W8A32 kernel, and no other kernel can read" + gap +
           "the [n,k] bytes this weight promises to bind."},
      {"f32 tier", {.attrs = "axis=1, weight_layout=1, act_quant=1, quant_dtype=8"},
       "weight_layout = OUTPUT_MAJOR on an unregistered quant tier;" + gap + "no output-major kernel can decode it."},
      {"u8", {.weight = kU8}, "weight_layout = OUTPUT_MAJOR on a quant tier with no output-major GEMV."},
      {"rank 3", {.result = {8, 3, 1}}, "weight_layout = OUTPUT_MAJOR on a non-rank-2 weight."},
      {"i4 with odd k", {.k = 3, .weight = kI4},
       "weight_layout = OUTPUT_MAJOR but k is not a whole number of the tier's" + gap +
           "groups with a byte-aligned column span; the output-major GEMV cannot" + gap + "address it."},
      {"k past the bound", {.k = 133145, .n = 1},
       "weight_layout = OUTPUT_MAJOR but k exceeds the exact-i32 accumulation" + gap +
           "bound; the output-major GEMV would overflow, so it declines and no" + gap +
           "other kernel can read [n,k]."},
      {"per-tensor scale", {.attrs = "weight_layout=1, act_quant=1"},
       "weight_layout = OUTPUT_MAJOR requires per-output-column scales" + gap +
           "(axis = 1); per-tensor and group-wise scales have no output-major GEMV."},
      {"zero point", {.zero_points = {0, 2, 0}},
       "weight_layout = OUTPUT_MAJOR with a non-zero zero-point; the output-major integer GEMV decodes symmetric "
       "weights only. Asymmetric weights are correct on the generic dequant path \u2014 leave act_quant = W8A32 and "
       "weight_layout = ROW_MAJOR."},
      {"e8cb without codebook", {.weight = kE8cb},
       "weight_layout = OUTPUT_MAJOR: a vector-quantized tier must supply its" + gap +
           "codebook as the Dequantize node's 4th input, and a scalar tier must not."},
      {"i8 with a codebook", {.codebook = true},
       "weight_layout = OUTPUT_MAJOR: a vector-quantized tier must supply its" + gap +
           "codebook as the Dequantize node's 4th input, and a scalar tier must not."},
  };
  // Each case checks both the compiler's own message and the C interface's code 12 for the same
  // builder.
  for (const auto& c : cases) {
    Builder b;
    build_quantized(b, c.q);
    EXPECT_EQ(compiler_message(b), c.message) << c.what;
    EXPECT_TRUE(b.compile().empty()) << c.what;
    expect_record(12, "source builder compile");
  }
  // At the bound, and with the codebook an e8cb weight needs, it compiles.
  for (const Quantized& ok : {Quantized{.k = 133144, .n = 1}, Quantized{.k = 16, .weight = kE8cb, .codebook = true},
                              Quantized{.k = 4, .weight = kI4}}) {
    Builder b;
    build_quantized(b, ok);
    EXPECT_EQ(compiler_message(b), "(compiled)");
  }
}

// With the defaults, the weight stays a run-time i8 input [8, 3]. The dequantize call keeps its
// geometry and feeds the matmul directly.
TEST(TypedBuilder, OutputMajorWeightBoundAtRunTime) {
  Builder b;
  build_quantized(b, {});
  const auto d = compile_and_decode(b);
  const auto dq = calls_of<tessary::DequantizeCall>(d);
  ASSERT_EQ(dq.size(), 1u);
  EXPECT_EQ(dq[0]->quant_dtype, DTypeId::I8);  // the weight's own type
  EXPECT_EQ(dq[0]->dtype, DTypeId::F32);
  EXPECT_EQ(dq[0]->weight_layout, 1);
  EXPECT_EQ(dq[0]->act_quant, 1);
  EXPECT_EQ(dq[0]->scale_count, 3u);
  EXPECT_EQ(dq[0]->scale_divisor, 1u);
  // The weight is 8 × 3 = 24 i8 bytes. The scales and zero points are 3 four-byte values each, 12
  // bytes.
  EXPECT_EQ(dq[0]->q.len, 24u);
  EXPECT_EQ(dq[0]->scales.len, 12u);
  EXPECT_EQ(dq[0]->zero_points.len, 12u);
  EXPECT_FALSE(dq[0]->codebook.present());
  const auto mm = calls_of<tessary::MatmulCall>(d);
  ASSERT_EQ(mm.size(), 1u);
  // The matmul's second operand reads the dequantize output slot, so no copy lies between them.
  EXPECT_EQ(mm[0]->b.slot, dq[0]->output.slot);
  EXPECT_EQ(port_dtypes(d.inputs), (std::vector<DTypeId>{DTypeId::F32, DTypeId::I8}));
  Session s(b.compile());
  EXPECT_TRUE(s.loaded());
}

// ROW_MAJOR [k, n] weight bytes to the output-major layout, element by
// element: output element c k + r is input element r n + c.
Bytes output_major(const Bytes& w, uint64_t k, uint64_t n, bool nibbles) {
  Bytes out(w.size(), 0);
  for (uint64_t r = 0; r < k; ++r) {
    for (uint64_t c = 0; c < n; ++c) {
      const uint64_t from = r * n + c, to = c * k + r;
      if (!nibbles) {
        out[to] = w[from];
        continue;
      }
      // Element i sits in byte i / 2, in the low nibble when i is even and the high nibble when
      // odd. Index 3, for example, is the high nibble of byte 1.
      const uint8_t v = (w[from / 2] >> (from % 2 * 4)) & 0xF;
      out[to / 2] |= static_cast<uint8_t>(v << (to % 2 * 4));
    }
  }
  return out;
}

// The bytes of the constant bound to `slot`.
Bytes constant_at(const tessary::testing::Decoded& d, uint32_t slot) {
  for (const auto& c : d.constants) {
    if (c.slot != slot) continue;
    if (!c.in_weights) return Bytes(c.bytes.begin(), c.bytes.end());
    auto w = d.weights->get(c.fingerprint);
    return w ? Bytes(w->begin(), w->end()) : Bytes();
  }
  // No constant on the slot is a test failure. The empty return then fails the comparison too.
  ADD_FAILURE() << "no constant on slot " << slot;
  return {};
}

// A constant weight with act_quant=1 folds dequantize and matmul into one MatmulDequantCall. The
// archive stores the weight already transposed to output-major.
TEST(TypedBuilder, ConstantWeightsFuseAtCompileTime) {
  const struct {
    uint8_t weight;
    uint64_t k, n;
    bool codebook;
  } cases[] = {{kI8, 4, 3, false}, {kI4, 4, 3, false}, {kE8cb, 16, 2, true}};
  for (const auto& c : cases) {
    const uint64_t count = c.k * c.n;
    // i8 takes 12 bytes, i4 takes 6, and e8cb takes 16 · 2 / 8 = 4.
    Bytes w(c.weight == kI4 ? (count + 1) / 2 : c.weight == kE8cb ? count / 8 : count);
    // Distinct bytes make any transposition visible in the comparison below.
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i * 37 + 11);
    Builder b;
    b.input("x", kF32, {1, c.k});
    b.constant("w", c.weight, {c.k, c.n}, w);
    b.constant("s", kF32, {c.n}, le(std::vector<float>(c.n, 0.25f)));
    b.constant("z", kI32, {c.n}, le(std::vector<int32_t>(c.n, 0)));
    std::vector<std::string> ins = {"w", "s", "z"};
    if (c.codebook) {
      b.constant("cb", kI8, {256, 8}, Bytes(2048, 3));
      ins.push_back("cb");
    }
    // ROW_MAJOR bytes; act_quant=1 opts the constant into the fused road.
    b.op("d", "dequantize", ins, "axis=1, act_quant=1", {c.k, c.n});
    b.op("y", "matmul", {"x", "d"});
    b.output("y");
    const auto d = compile_and_decode(b);
    // The whole program is a single fused call.
    ASSERT_EQ(d.calls.size(), 1u) << int(c.weight);
    const auto* f = d.calls[0].get_if<tessary::MatmulDequantCall>();
    ASSERT_NE(f, nullptr) << int(c.weight);
    EXPECT_EQ(f->quant_dtype, static_cast<DTypeId>(c.weight));
    EXPECT_EQ(f->dtype, DTypeId::F32);
    // m is 1, from x's single row. scale_count equals n, because the scales are per column.
    EXPECT_EQ((std::vector<uint32_t>{f->m, f->k, f->n, f->scale_count, f->scale_divisor}),
              (std::vector<uint32_t>{1, static_cast<uint32_t>(c.k), static_cast<uint32_t>(c.n),
                                     static_cast<uint32_t>(c.n), 1}));
    EXPECT_EQ(f->weight_layout, 1);
    EXPECT_EQ(f->act_quant, 1);
    EXPECT_EQ(f->act, 0);
    EXPECT_FALSE(f->addend.present());
    EXPECT_EQ(f->codebook.present(), c.codebook);
    if (c.codebook) {
      EXPECT_EQ(f->codebook.len, 2048u);
    }
    // The archive holds the weight transposed to output-major.
    const Bytes want = c.weight == kE8cb ? output_major(w, c.k / 8, c.n, false)
                                         : output_major(w, c.k, c.n, c.weight == kI4);
    EXPECT_EQ(constant_at(d, f->w.slot), want) << int(c.weight);
    // Confirms the transposition changed the bytes, so the comparison above tests something.
    EXPECT_NE(want, w);
  }

  // Five activation rows are too many for the integer GEMV: nothing fuses.
  Builder b;
  // Five activation rows are more than the fused GEMV takes. Dequantize and matmul stay separate
  // calls.
  b.input("x", kF32, {5, 4});
  b.constant("w", kI8, {4, 3}, Bytes(12, 2));
  b.constant("s", kF32, {3}, le(std::vector<float>(3, 1.0f)));
  b.constant("z", kI32, {3}, le(std::vector<int32_t>(3, 0)));
  b.op("d", "dequantize", {"w", "s", "z"}, "axis=1, act_quant=1", {4, 3});
  b.op("y", "matmul", {"x", "d"});
  b.output("y");
  const auto d = compile_and_decode(b);
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[0].kind(), CallKind::Dequantize);
  EXPECT_EQ(d.calls[1].kind(), CallKind::Matmul);
}

TEST(TypedBuilder, DecodeStepCalls) {
  // The cache element type and the valid-length type are parameters, so one layout yields both the
  // accepted and the refused program.
  const auto build = [](Builder& b, uint8_t cache, uint8_t valid_len) {
    b.input("q", cache, {1, 2, 1, 4});
    b.input("kc", cache, {1, 2, 8, 4});
    b.input("vc", cache, {1, 2, 8, 4});
    b.input("nk", cache, {1, 2, 1, 4});
    b.input("nv", cache, {1, 2, 1, 4});
    b.input("pos", kI32, {1});
    b.input("len", valid_len, {1});
    // The sixth operand is a [1] i32 valid length, which selects DecodeAttentionValid. past_len 8
    // comes from the cache's third dim, and new_len 1 from nk.
    b.op("o", "attention", {"q", "kc", "vc", "nk", "nv", "len"}, "", {1, 2, 1, 4});
    b.op("kw", "kv_cache_write", {"kc", "nk", "pos"}, "", {1, 2, 8, 4});
    b.op("vw", "kv_cache_write", {"vc", "nv", "pos"}, "", {1, 2, 8, 4});
    for (const char* out : {"o", "kw", "vw"}) b.output(out);
  };
  Builder b;
  build(b, kF16, kI32);
  const auto d = compile_and_decode(b);
  const auto att = calls_of<tessary::DecodeAttentionCall>(d);
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0]->kind, CallKind::DecodeAttentionValid);
  EXPECT_EQ(att[0]->dtype, DTypeId::F16);
  EXPECT_EQ((std::vector<uint32_t>{att[0]->batch, att[0]->heads, att[0]->kv_heads, att[0]->q_rows,
                                   att[0]->past_len, att[0]->new_len, att[0]->head_dim}),
            (std::vector<uint32_t>{1, 2, 2, 1, 8, 1, 4}));
  // The visibility operand is the single i32 valid length, 4 bytes.
  EXPECT_EQ(att[0]->visibility.len, 4u);
  const auto writes = calls_of<tessary::KvCacheWriteCall>(d);
  ASSERT_EQ(writes.size(), 2u);
  for (const auto* w : writes) {
    // groups is batch × heads = 2, bucket_rows is the 8 cache rows, and each row is 4 f16 values,
    // 8 bytes.
    EXPECT_EQ((std::vector<uint32_t>{w->groups, w->bucket_rows, w->new_rows, w->row_bytes}),
              (std::vector<uint32_t>{2, 8, 1, 8}));  // rows of four f16
    // The position is one i32.
    EXPECT_EQ(w->position.len, 4u);
  }
  // The cache writes only leave the graph: they run last, after the
  // attention read the past rows.
  ASSERT_TRUE(d.plan.has_value());
  // The last call is a cache write, so both writes follow the attention that reads the cache.
  EXPECT_EQ(d.calls.back().kind(), CallKind::KvCacheWrite);
  EXPECT_EQ(port_dtypes(d.outputs), (std::vector<DTypeId>{DTypeId::F16, DTypeId::F16, DTypeId::F16}));

  // The valid length is one i32; an i64 one is neither form.
  Builder wide;
  // An f32 cache with an i64 valid length: the length type matches neither accepted form, and
  // compiling fails with code 12.
  build(wide, kF32, kI64);
  EXPECT_EQ(compiler_message(wide),
            "decode attention: the 6th operand must be a [q_rows, past+new] f32 mask (arbitrary visibility) or a [1] "
            "i32 valid_len scalar (realized-prefix + causal law)");
  EXPECT_TRUE(wide.compile().empty());
  expect_record(12, "source builder compile");
}

}  // namespace
