/*
 * Checks lower_ir, which turns a SourceProgram into a Graph of nodes, a shape table, a constant
 * table and per-kind attribute tables, and expected_byte_len, which sizes a constant from its
 * shape. Programs come from text through parse_ir_diagnostic, or are pushed directly to reach
 * states the parser never builds, such as uninterned symbols or a binding with no expression.
 * Refusals are compared by message text through lowering_error, which also requires every refusal
 * to be of kind Message.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "compiler/source/frontends/frontend_registry.h"
#include "compiler/source/lowering.h"

namespace tessary {
namespace {

// from_dims yields an optional; the dereference assumes the dims are accepted, which holds even
// for the 2^31 x 2^31 and UINT64_MAX cases below, whose failures come later from byte sizing.
SourceShape shape(std::initializer_list<std::uint64_t> dims) {
  return *SourceShape::from_dims(std::span<const std::uint64_t>(dims.begin(), dims.size()));
}

// A refused text records a failure but returns an empty program, so the test goes on and its later
// expectations fail too; the message is read only when r holds an error.
SourceProgram parse(std::string_view text) {
  auto r = parse_ir_diagnostic(text, 0);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : SourceProgram{};
}

// "(lowered)" turns an unexpected success into a visible string mismatch instead of reading an
// error that is not there.
std::string lowering_error(const SourceProgram& p) {
  auto g = lower_ir(p);
  if (g) return "(lowered)";
  EXPECT_EQ(g.error().kind, CompileErrorKind::Message);
  return std::string(g.error().message);
}

// With no statements every table stays empty and no schedule is attached.
TEST(Lowering, EmptyProgramGivesEmptyGraph) {
  auto g = lower_ir(SourceProgram{});
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->nodes.empty());
  EXPECT_TRUE(g->inputs().empty());
  EXPECT_TRUE(g->outputs().empty());
  EXPECT_TRUE(g->constants.empty());
  EXPECT_TRUE(g->shapes.empty());
  EXPECT_FALSE(g->schedule.has_value());
}

// Nodes are numbered in statement order (x 0, h 1, r 2, s 3, output 4) and w becomes no node;
// shapes get one entry per shaped value in the same order, so h and r keep separate entries 2 and
// 3 although both are [1, 2].
TEST(Lowering, WorkedExample) {
  SourceProgram p = parse(
      "input x: f32[1, 4]\n"
      "const w: f32[4, 2] = [0.5, -1, 2, 0, 1.5, 1, -0.25, 3]\n"
      "let h = matmul(x, w)\n"
      "let r: f32[1, 2] = relu(h)\n"
      "let s = reduce_sum(r, axes=[1], keepdims=true)\n"
      "output s\n");
  SourceProgram before = p;
  auto g = lower_ir(p);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_TRUE(p == before);  // lower_ir leaves its program as it was

  ASSERT_EQ(g->nodes.size(), 5u);
  const auto& n = g->nodes;
  EXPECT_EQ(n[0].kind, NodeKind::graph_input());
  EXPECT_TRUE(n[0].inputs.empty());
  EXPECT_EQ(n[0].shape, 0u);
  EXPECT_EQ(n[1].kind, NodeKind::of_op(OpKind::Matmul));
  // The second operand points into the constant table, not at a node.
  EXPECT_EQ(n[1].inputs, (SmallVector<InputSource, 4>{InputSource::node(0), InputSource::constant(0)}));
  EXPECT_EQ(n[1].shape, 2u);  // undeclared: inferred [1, 4] x [4, 2] -> [1, 2]
  EXPECT_EQ(n[2].kind, NodeKind::of_op(OpKind::Relu));
  EXPECT_EQ(n[2].inputs, (SmallVector<InputSource, 4>{InputSource::node(1)}));
  EXPECT_EQ(n[2].shape, 3u);
  EXPECT_EQ(n[3].kind, NodeKind::of_op(OpKind::ReduceSum));
  EXPECT_EQ(n[3].shape, 4u);  // undeclared: [1, 2] reduced over axis 1, kept -> [1, 1]
  EXPECT_EQ(n[4].kind, NodeKind::graph_output());
  EXPECT_EQ(n[4].inputs, (SmallVector<InputSource, 4>{InputSource::node(3)}));
  for (const Node& node : n) EXPECT_EQ(node.dtype, DTypeId::F32);

  EXPECT_EQ(std::vector<NodeId>(g->inputs().begin(), g->inputs().end()), std::vector<NodeId>{0});
  EXPECT_EQ(std::vector<NodeId>(g->outputs().begin(), g->outputs().end()), std::vector<NodeId>{4});
  EXPECT_EQ(g->input_names, std::vector<std::string>{"x"});
  EXPECT_EQ(g->output_names, std::vector<std::string>{"s"});

  ASSERT_EQ(g->shapes.size(), 5u);  // x, w, inferred h, declared r, inferred s
  EXPECT_EQ(*g->shapes.get(0), shape({1, 4}).descriptor());
  EXPECT_EQ(*g->shapes.get(1), shape({4, 2}).descriptor());
  EXPECT_EQ(*g->shapes.get(2), shape({1, 2}).descriptor());
  EXPECT_EQ(*g->shapes.get(3), shape({1, 2}).descriptor());
  EXPECT_EQ(*g->shapes.get(4), shape({1, 1}).descriptor());
  ASSERT_EQ(g->constants.size(), 1u);
  EXPECT_EQ(g->constants.get(0)->shape, 1u);
  // Eight f32 values at 4 bytes each give 32 bytes, equal to what the parser stored.
  EXPECT_EQ(g->constants.get(0)->bytes.size(), 32u);
  EXPECT_EQ(g->constants.get(0)->bytes, std::get<SourceConst>(p.items()[1]).bytes);

  EXPECT_EQ(g->reduce_table.size(), 1u);
  // axes=[1] is stored as 2, the field that axes_mask=3 in the next test sets directly to 3, and
  // keepdims=true as 1.
  EXPECT_EQ(g->reduce_attrs(3), (ReduceAttrs{2, 1}));
  // A node without a record reads back kAttrAbsent rather than 0.
  EXPECT_EQ(g->reduce_attrs(2).keepdims, kAttrAbsent);

  auto again = lower_ir(p);  // the same program lowers again to the same graph
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->nodes, g->nodes);
}

// The input is node 0, so a..h are nodes 1..8, each with one record in the table for its kind.
// Fields the text leaves out take defaults, such as lrn's 0.0001, 0.75 and 1.0 and gemm's beta of
// 1; conv2d's k=[3,3] and stride=[2,2] land as {2, 2, 0, 0, 3, 3} with zero padding.
TEST(Lowering, AttributeRecordsReachTheSideTables) {
  SourceProgram p = parse(
      "input x: f32[1, 4]\n"
      "let a = conv2d(x, x, k=[3,3], stride=[2,2])\n"
      "let b = lrn(a, size=3)\n"
      "let c = gemm(b, b, alpha=2)\n"
      "let d = group_norm(c, num_groups=2)\n"
      "let e = gather(d, x, axis=1)\n"
      "let f = dequantize(e, scale=0.5)\n"
      "let g = attention(f, f, f, causal=true)\n"
      "let h = reduce_max(g, axes_mask=3)\n");
  auto g = lower_ir(p);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(g->conv_attrs(1), (ConvAttrs{2, 2, 0, 0, 3, 3}));
  EXPECT_EQ(g->lrn_attrs(2), (LrnAttrs{3, 0.0001f, 0.75f, 1.0f}));
  EXPECT_EQ(g->gemm_attrs(3), (GemmAttrs{2.0f, 1.0f}));
  EXPECT_EQ(g->norm_attrs(4), NormAttrs{2});
  EXPECT_EQ(g->gather_attrs(5), GatherAttrs{1});
  EXPECT_EQ(g->quant_attrs(6), (QuantAttrs{0.5f, 0, -1, 0, WeightLayout::RowMajor, ActQuant::W8A32}));
  EXPECT_EQ(g->attention_attrs(7), (AttentionAttrs{0, 1}));
  // Here keepdims reads 0, not kAttrAbsent, because a record exists.
  EXPECT_EQ(g->reduce_attrs(8), (ReduceAttrs{3, 0}));
  int records = 0;
  // Sums the sizes of every side table: eight, one per op and none for the input.
  g->for_each_attr_table([&](const auto& t) { records += static_cast<int>(t.size()); });
  EXPECT_EQ(records, 8);
}

// A legacy text lowers the same way; the output node reads the input node directly.
TEST(Lowering, OutputsAndAliases) {
  auto g = lower_ir(parse("input x :4\noutput x\n"));
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->nodes[1].inputs, (SmallVector<InputSource, 4>{InputSource::node(0)}));
  EXPECT_EQ(g->output_names, std::vector<std::string>{"x"});

  SourceProgram p;
  SourceSymbol x = p.intern("x"), port = p.intern("port");
  p.push(SourceInput{x, std::nullopt});
  p.push(SourceOutput{x, port});
  p.push(SourceOutput{x, std::nullopt});
  auto a = lower_ir(p);
  ASSERT_TRUE(a.has_value());
  // The alias names the first output; the second, having none, takes its source's name, and one
  // node feeds both.
  EXPECT_EQ(a->output_names, (std::vector<std::string>{"port", "x"}));
  // An input without a shape gets shape 0 while the shape table stays empty, so 0 here names no
  // entry.
  EXPECT_EQ(a->nodes[0].shape, 0u);
  EXPECT_TRUE(a->shapes.empty());
}

TEST(Lowering, NameErrors) {
  EXPECT_EQ(lowering_error(parse("input x :2\ninput x :2")), "source: duplicate name");
  EXPECT_EQ(lowering_error(parse("input x :2\nconst x :2 = 1 2")), "source: duplicate name");
  // An op's result name may not repeat an input's name either.
  EXPECT_EQ(lowering_error(parse("input x :2\nop relu x as=x")), "source: duplicate name");
  EXPECT_EQ(lowering_error(parse("let y = relu(z)")), "op: unresolved input");
  // A binding's own name is not yet bound while its inputs are resolved.
  EXPECT_EQ(lowering_error(parse("let y = relu(y)")), "op: unresolved input");  // no self reference
  // A constant is not a node, so it cannot be an output, just as an unknown name cannot.
  EXPECT_EQ(lowering_error(parse("const c :2 = 1 2\noutput c")), "output: unknown/!node source");
  EXPECT_EQ(lowering_error(parse("output nowhere")), "output: unknown/!node source");
  // An unnamed op result cannot be named later.
  EXPECT_EQ(lowering_error(parse("input x :2\nop relu x\noutput relu")), "output: unknown/!node source");

  SourceProgram bad_input;
  // Symbol 3 was never interned in this program, nor alias 7 below.
  bad_input.push(SourceInput{3, std::nullopt});
  EXPECT_EQ(lowering_error(bad_input), "source: bad symbol");
  SourceProgram bad_alias;
  SourceSymbol x = bad_alias.intern("x");
  bad_alias.push(SourceInput{x, std::nullopt});
  bad_alias.push(SourceOutput{x, 7});
  EXPECT_EQ(lowering_error(bad_alias), "source: bad symbol");

  SourceProgram no_expr;
  // A default binding carries no expression at all.
  no_expr.push(SourceBinding{});
  EXPECT_EQ(lowering_error(no_expr), "binding: unsupported expr");
}

TEST(Lowering, ConstantChecks) {
  // 2x3 needs six values; five are given.
  EXPECT_EQ(lowering_error(parse("const c :2x3 = 1 2 3 4 5")), "const: value count mismatch");
  EXPECT_EQ(lowering_error(parse("const c: f32[2, 3] = [1, 2, 3, 4, 5, 6, 7]")), "const: value count mismatch");

  SourceProgram p;
  SourceSymbol c = p.intern("c");
  // Six f32 values need 24 bytes; 20 are given.
  p.push(SourceConst{c, shape({2, 3}), 6, std::vector<std::uint8_t>(20)});
  EXPECT_EQ(lowering_error(p), "const: byte count mismatch");

  SourceProgram missing;
  missing.push(SourceConst{missing.intern("c"), std::nullopt, 0, {}});
  EXPECT_EQ(lowering_error(missing), "const: missing shape");

  // f64 is storage only and no program declares it; the other element
  // types are stored by their own width.
  SourceProgram dtype;
  auto f64 = shape({2});
  f64.dtype = DTypeId::F64;
  dtype.push(SourceConst{dtype.intern("c"), f64, 2, std::vector<std::uint8_t>(16)});
  // 16 bytes is the right size for two f64 values, so only the type is refused.
  EXPECT_EQ(lowering_error(dtype), "const: unsupported dtype");
  SourceProgram typed;
  auto i32 = shape({2});
  i32.dtype = DTypeId::I32;
  typed.push(SourceConst{typed.intern("c"), i32, 2, std::vector<std::uint8_t>(8)});
  auto typed_graph = lower_ir(typed);
  ASSERT_TRUE(typed_graph.has_value());
  EXPECT_EQ(typed_graph->constants.get(0)->dtype, DTypeId::I32);

  SourceProgram huge;
  // 2^31 x 2^31 = 2^62 elements at 4 bytes is 2^64 bytes, so the overflow is found before the
  // empty byte vector is compared.
  huge.push(SourceConst{huge.intern("c"), shape({1u << 31, 1u << 31}), std::uint64_t{1} << 62, {}});
  EXPECT_EQ(lowering_error(huge), "const: byte count overflow");

  SourceProgram zero;
  // A zero-element shape with no bytes is accepted and still yields a constant entry.
  zero.push(SourceConst{zero.intern("c"), shape({0, 5}), 0, {}});
  auto g = lower_ir(zero);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->constants.size(), 1u);
  EXPECT_TRUE(g->nodes.empty());  // constants are not nodes
}

TEST(Lowering, ExpectedByteLen) {
  // Six f32 elements at 4 bytes.
  EXPECT_EQ(expected_byte_len(shape({2, 3})), 24u);
  // No dims means one element.
  EXPECT_EQ(expected_byte_len(shape({})), 4u);
  // (2^62 - 1) x 4 = 2^64 - 4, which still fits.
  EXPECT_EQ(expected_byte_len(shape({(std::uint64_t{1} << 62) - 1})), ((std::uint64_t{1} << 62) - 1) * 4);
  // 2^62 x 4 = 2^64 overflows.
  EXPECT_EQ(expected_byte_len(shape({std::uint64_t{1} << 62})).error().message, "const: byte count overflow");
  // Here the element product itself already overflows.
  EXPECT_EQ(expected_byte_len(shape({UINT64_MAX, UINT64_MAX})).error().message, "const: byte count overflow");
  EXPECT_EQ(expected_byte_len(std::nullopt).error().message, "const: missing shape");
}

}  // namespace
}  // namespace tessary
