// Attributes given as text of their own (the source builder's op_attrs):
// the same records and the same messages as the v2 `let` line that writes
// them, with the builder's own keys on top.
#include <gtest/gtest.h>

#include <string>

#include "compiler/source/frontends/attribute_text.h"
#include "compiler/source/frontends/v2_line_parser.h"

namespace tessary {
namespace {

// A bare call with no inputs, attributes or shape. Comparing a call against a fresh call_of result
// is how the tests detect that nothing was applied.
OpCall call_of(OpKind kind) {
  OpCall c;
  c.kind = kind;
  return c;
}

// The op call, or the diagnostic, of `let y = op(x, attrs)`.
std::expected<OpCall, SourceDiagnostic> let_call(std::string_view op, std::string_view attrs) {
  // A fresh program per call keeps names interned by one case from affecting the next.
  SourceProgram p;
  const std::string line = "let y = " + std::string(op) + "(x, " + std::string(attrs) + ")";
  auto item = parse_source_line_diagnostic(1, line, p);
  if (!item) return std::unexpected(item.error());
  // The dereferences assume the line parsed as a binding with an op call. The input x is then
  // cleared so the result compares with an attribute-only call.
  OpCall c = *std::get<SourceBinding>(**item).op_call();
  c.inputs.clear();
  return c;
}

struct Case {
  OpKind kind;
  const char* op;
  const char* attrs;
};

TEST(AttributeText, SameRecordsAsTheLetLine) {
  const Case cases[] = {
      {OpKind::ReduceSum, "reduce_sum", "axes=[1], keepdims=true"},
      {OpKind::ReduceMax, "reduce_max", "keepdims=false, axes_mask=5"},
      {OpKind::Conv2d, "conv2d", "stride=[2, 2], pads=[1, 1]"},
      {OpKind::Conv2d, "conv2d", "pads=[1,2,1,2],k=[3,3], stride_h=2"},
      {OpKind::MaxPool2d, "max_pool_2d", "kernel=[2, 2], strides=[2, 2]"},
      {OpKind::Lrn, "lrn", "size=5, alpha=0.0002, beta_bits=1061158912, bias=2"},
      {OpKind::Gemm, "gemm", "alpha=0.5, beta=-1e-3"},
      {OpKind::GroupNorm, "group_norm", "num_groups=4"},
      {OpKind::Gather, "gather", "axis=-1"},
      {OpKind::Dequantize, "dequantize", "axis=1, scale=0.5, zero_point=-3, quant_dtype=2"},
      {OpKind::Dequantize, "dequantize", "scale_bits=1065353216"},
      {OpKind::Attention, "attention", "scale=0.125, causal=true"},
      {OpKind::Attention, "attention", "causal=false"},
      {OpKind::ReduceSum, "reduce_sum", "axes=[0], axes=[2]"},  // the last one wins
  };
  // Each text is applied to a bare call and also parsed inside a let line. Equal OpCalls show that
  // both paths build the same record.
  for (const Case& c : cases) {
    OpCall got = call_of(c.kind);
    auto applied = apply_attribute_text(c.attrs, got);
    ASSERT_TRUE(applied.has_value()) << c.attrs << ": " << applied.error().message;
    auto want = let_call(c.op, c.attrs);
    ASSERT_TRUE(want.has_value()) << c.attrs;
    EXPECT_EQ(got, *want) << c.op << "(" << c.attrs << ")";
  }
}

TEST(AttributeText, EmptyAndBlankTextsHoldNoAttribute) {
  // Empty text and text of only blanks must leave the call equal to a fresh one.
  for (const char* text : {"", "  ", "\t"}) {
    OpCall c = call_of(OpKind::ReduceSum);
    ASSERT_TRUE(apply_attribute_text(text, c).has_value()) << '"' << text << '"';
    EXPECT_EQ(c, call_of(OpKind::ReduceSum));
  }
  OpCall c = call_of(OpKind::ReduceSum);
  // Blanks around a single attribute are skipped, and keepdims=true stores 1.
  ASSERT_TRUE(apply_attribute_text("  keepdims=true \t", c).has_value());
  EXPECT_EQ(c.reduce.keepdims, 1);
}

// The message of every attribute failure is the let line's message; the
// place is the failing key in the attribute text.
TEST(AttributeText, AttributeFailuresKeepTheTextMessages) {
  // The column is 1-based within the attribute text: "  kernel=[2,2,2]" reports column 3 because
  // two blanks precede the key.
  const struct {
    Case c;
    const char* message;
    std::uint64_t column;
    const char* rejected;
  } cases[] = {
      {{OpKind::Relu, "relu", "foo=1"}, "op: unknown attr", 1, "foo=1"},
      {{OpKind::Relu, "relu", "axis=1"}, "op: attr not valid", 1, "axis=1"},
      {{OpKind::Conv2d, "conv2d", "stride=1"}, "attr: expected list", 1, "stride=1"},
      {{OpKind::Conv2d, "conv2d", "k_h=1.5"}, "attr: bad number", 1, "k_h=1.5"},
      {{OpKind::Conv2d, "conv2d", "k_h=-1"}, "attr: bad number", 1, "k_h=-1"},
      {{OpKind::MaxPool2d, "max_pool_2d", "  kernel=[2,2,2]"}, "attr: bad list length", 3, "kernel=[2,2,2]"},
      {{OpKind::Conv2d, "conv2d", "pads=[1,2,3,4]"}, "attr: bad list length", 1, "pads=[1,2,3,4]"},
      {{OpKind::ReduceSum, "reduce_sum", "axes=[1], axes=[32]"}, "attr: axis out of range", 11, "axes=[32]"},
      {{OpKind::ReduceSum, "reduce_sum", "axes=[1], keepdims=1"}, "attr: expected bool", 11, "keepdims=1"},
      {{OpKind::Gather, "gather", "axis=[1]"}, "attr: expected number", 1, "axis=[1]"},
      {{OpKind::Dequantize, "dequantize", "quant_dtype=256"}, "attr: bad number", 1, "quant_dtype=256"},
  };
  // Only the message is compared with the let line, because that line's columns count from the
  // start of the whole line.
  for (const auto& t : cases) {
    OpCall c = call_of(t.c.kind);
    auto r = apply_attribute_text(t.c.attrs, c);
    ASSERT_FALSE(r.has_value()) << t.c.attrs;
    EXPECT_EQ(r.error().message, t.message) << t.c.attrs;
    EXPECT_EQ(r.error().line, 1u) << t.c.attrs;
    EXPECT_EQ(r.error().column, t.column) << t.c.attrs;
    EXPECT_EQ(r.error().rejected, t.rejected) << t.c.attrs;
    auto text = let_call(t.c.op, t.c.attrs);
    ASSERT_FALSE(text.has_value()) << t.c.attrs;
    EXPECT_EQ(text.error().message, t.message) << t.c.attrs;
  }
}

TEST(AttributeText, TextThatIsNoAttributeList) {
  const struct {
    const char* attrs;
    std::uint64_t column;
    const char* rejected;
  } cases[] = {
      {"axes", 1, "axes"},                       // a bare name: inputs are not written here
      {"keepdims=true, x", 16, "x"},             // nor after an attribute
      {"keepdims=tru", 1, "keepdims=tru"},       // not a value: read as a bare name
      {"axes=[1],", 9, ","},                     // a trailing comma
      {"axes=[1] keepdims=true", 10, "keepdims=true"},
      {"axes=[1];", 9, ";"},
      {"(axes=[1])", 1, "(axes=[1])"},
      {"axes=[1]\nkeepdims=true", 9, "keepdims=true"},  // only blanks separate
      {"scale=1e", 9, "<eol>"},                  // an exponent without digits ends the reading
      {"scale=1e, axis=1", 9, ","},
  };
  // Every malformed list gives the same syntax message. For example, "axes=[1]," rejects "," at
  // column 9, just past the eight characters of "axes=[1]".
  for (const auto& t : cases) {
    OpCall c = call_of(OpKind::ReduceSum);
    auto r = apply_attribute_text(t.attrs, c);
    ASSERT_FALSE(r.has_value()) << t.attrs;
    EXPECT_EQ(r.error().message, "source: bad v2 syntax") << t.attrs;
    EXPECT_EQ(r.error().line, 1u) << t.attrs;
    EXPECT_EQ(r.error().column, t.column) << t.attrs;
    EXPECT_EQ(r.error().rejected, t.rejected) << t.attrs;
  }
}

TEST(AttributeText, BuilderKeys) {
  OpCall d = call_of(OpKind::Dequantize);
  // axis=1 lands in the third field, weight_layout=1 selects OutputMajor, act_quant=1 selects
  // W8A8TokenSym, and to=6 sets result_dtype to F16.
  ASSERT_TRUE(apply_attribute_text("axis=1, weight_layout=1, act_quant=1, to=6", d).has_value());
  ASSERT_TRUE(d.quant.has_value());
  EXPECT_EQ(*d.quant, (QuantAttrs{0.0f, 0, 1, 0, WeightLayout::OutputMajor, ActQuant::W8A8TokenSym}));
  EXPECT_EQ(d.result_dtype, DTypeId::F16);

  // The record starts from its defaults whichever key touches it first.
  OpCall first = call_of(OpKind::Dequantize);
  // act_quant alone creates the quant record with its defaults, so axis stays -1 and the layout
  // RowMajor.
  ASSERT_TRUE(apply_attribute_text("act_quant=1", first).has_value());
  EXPECT_EQ(*first.quant, (QuantAttrs{0.0f, 0, -1, 0, WeightLayout::RowMajor, ActQuant::W8A8TokenSym}));
  // Setting both keys back to 0 (+0 is accepted) makes the record equal QuantAttrs{}, though it is
  // still present.
  ASSERT_TRUE(apply_attribute_text("weight_layout=0, act_quant=+0", first).has_value());
  EXPECT_EQ(*first.quant, QuantAttrs{});

  OpCall cast = call_of(OpKind::Cast);
  ASSERT_TRUE(apply_attribute_text("to=4", cast).has_value());
  EXPECT_EQ(cast.result_dtype, DTypeId::I32);
  // "to" sets only result_dtype and creates no quant record for a cast.
  EXPECT_FALSE(cast.quant.has_value());

  const struct {
    OpKind kind;
    const char* attrs;
    const char* message;
  } refusals[] = {
      {OpKind::Dequantize, "weight_layout=2", "attr: bad number"},
      {OpKind::Dequantize, "act_quant=-1", "attr: bad number"},
      {OpKind::Dequantize, "act_quant=true", "attr: expected number"},
      {OpKind::Dequantize, "weight_layout=[1]", "attr: expected number"},
      {OpKind::Matmul, "weight_layout=1", "op: attr not valid"},
      {OpKind::Relu, "to=8", "op: attr not valid"},
      {OpKind::Cast, "to=256", "attr: bad number"},
      {OpKind::Cast, "to=4.0", "attr: bad number"},
      {OpKind::Cast, "act_quant=1", "op: attr not valid"},
  };
  // Each refusal starts from a bare call, and only its message is checked, not its position.
  for (const auto& t : refusals) {
    OpCall c = call_of(t.kind);
    auto r = apply_attribute_text(t.attrs, c);
    ASSERT_FALSE(r.has_value()) << t.attrs;
    EXPECT_EQ(r.error().message, t.message) << t.attrs;
  }
}

// Program text keeps its own set of keys: the builder's are unknown there.
TEST(AttributeText, TextSyntaxDoesNotTakeTheBuilderKeys) {
  // Each builder key is tried with both ops, and the let line reports "op: unknown attr" rather
  // than "op: attr not valid".
  for (const char* attrs : {"weight_layout=1", "act_quant=1", "to=4"}) {
    for (const char* op : {"dequantize", "cast"}) {
      auto r = let_call(op, attrs);
      ASSERT_FALSE(r.has_value()) << op << " " << attrs;
      EXPECT_EQ(r.error().message, "op: unknown attr") << op << " " << attrs;
    }
  }
}

}  // namespace
}  // namespace tessary
