// Element types through source lowering: inputs and constants of every
// declarable type, op results typed from their operands, and text programs,
// whose values are all f32, left exactly as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/source/dtype_inference.h"
#include "compiler/source/frontends/frontend_registry.h"
#include "compiler/source/lowering.h"

namespace tessary {
namespace {

// Like lowering_test's helper but with an element type; the dereference assumes from_dims accepts
// the dims.
SourceShape shape(std::initializer_list<std::uint64_t> dims, DTypeId dtype) {
  return *SourceShape::from_dims(std::span<const std::uint64_t>(dims.begin(), dims.size()), dtype);
}

// A program built statement by statement, as the source builder does.
struct Program {
  // Names are interned on every use, so a name used again refers to the earlier input, constant or
  // result of that name.
  SourceProgram p;

  // Four elements unless dims are given.
  void input(const char* name, DTypeId t, std::initializer_list<std::uint64_t> dims = {4}) {
    p.push(SourceInput{p.intern(name), shape(dims, t)});
  }
  // The value count comes from the shape, while the byte length is the caller's, all zeros, so a
  // length that does not match the type's size reaches the byte count check.
  void constant(const char* name, DTypeId t, std::initializer_list<std::uint64_t> dims, std::size_t bytes) {
    SourceConst c;
    c.name = p.intern(name);
    c.shape = shape(dims, t);
    c.value_count = c.shape->total_elements();
    c.bytes.assign(bytes, 0);
    p.push(std::move(c));
  }
  // The binding is pushed before the reference to the OpCall inside the program's last item is
  // returned, so callers set result_dtype or quant on the statement as stored.
  OpCall& op(const char* result, OpKind kind, std::initializer_list<const char*> inputs) {
    OpCall call;
    call.kind = kind;
    for (const char* in : inputs) call.inputs.push_back(p.intern(in));
    p.push(SourceBinding::op(true, p.intern(result), std::move(call)));
    return *std::get<SourceBinding>(p.items().back()).op_call();
  }
  // The element type of the node bound to `name`'s op (op nodes in order).
  static DTypeId dtype_of_op(const Graph& g, std::size_t index) {
    // Only op nodes count, so input and output nodes do not shift the index.
    std::size_t seen = 0;
    for (const Node& n : g.nodes) {
      if (n.kind.is_op() && seen++ == index) return n.dtype;
    }
    // ADD_FAILURE marks the test failed without leaving it; a value must still be returned.
    ADD_FAILURE() << "no op node " << index;
    return DTypeId::Bool;
  }
};

// Result types come from operands: elementwise ops and comparisons keep their operands' type (Less
// on BF16 gives BF16), where takes its value operands' type over the Bool condition, gather,
// transpose, slice and pad keep the first operand's type whatever the index type, cast and
// dequantize give F32 unless a type is declared, and an op with no operands gives F32.
TEST(TypedLowering, ResultTypesFollowTheOperands) {
  const struct {
    OpKind kind;
    std::vector<DTypeId> operands;
    std::optional<DTypeId> declared;
    DTypeId want;
  } cases[] = {
      {OpKind::Relu, {DTypeId::F16}, {}, DTypeId::F16},
      {OpKind::Bnot, {DTypeId::U8}, {}, DTypeId::U8},
      {OpKind::Xor, {DTypeId::U8, DTypeId::U8}, {}, DTypeId::U8},
      {OpKind::Less, {DTypeId::BF16, DTypeId::BF16}, {}, DTypeId::BF16},  // 1 or 0 in the operands' type
      {OpKind::Equal, {DTypeId::I32, DTypeId::I32}, {}, DTypeId::I32},
      {OpKind::Where, {DTypeId::Bool, DTypeId::F16, DTypeId::F16}, {}, DTypeId::F16},
      {OpKind::Gather, {DTypeId::F16, DTypeId::I64}, {}, DTypeId::F16},
      {OpKind::Gather, {DTypeId::U8, DTypeId::I32}, {}, DTypeId::U8},
      {OpKind::Transpose, {DTypeId::I32, DTypeId::I64}, {}, DTypeId::I32},
      {OpKind::Slice, {DTypeId::I64, DTypeId::I64, DTypeId::I64}, {}, DTypeId::I64},
      {OpKind::Pad, {DTypeId::Bool, DTypeId::I64}, {}, DTypeId::Bool},
      {OpKind::Reshape, {DTypeId::U64}, {}, DTypeId::U64},
      {OpKind::Concat, {DTypeId::I8, DTypeId::I8}, {}, DTypeId::I8},
      {OpKind::Matmul, {DTypeId::BF16, DTypeId::BF16}, {}, DTypeId::BF16},
      {OpKind::KvCacheWrite, {DTypeId::F16, DTypeId::F16, DTypeId::I32}, {}, DTypeId::F16},
      {OpKind::Attention, {DTypeId::F16, DTypeId::F16, DTypeId::F16, DTypeId::F16, DTypeId::F16, DTypeId::I32},
       {}, DTypeId::F16},
      {OpKind::ReduceSum, {DTypeId::F16}, {}, DTypeId::F16},
      {OpKind::Cast, {DTypeId::I32}, {}, DTypeId::F32},
      {OpKind::Cast, {DTypeId::F32}, DTypeId::I8, DTypeId::I8},
      {OpKind::Cast, {DTypeId::F16}, DTypeId::Bool, DTypeId::Bool},
      {OpKind::Dequantize, {DTypeId::I4, DTypeId::F32, DTypeId::I32}, {}, DTypeId::F32},
      {OpKind::Dequantize, {DTypeId::I8}, DTypeId::BF16, DTypeId::BF16},
      {OpKind::Relu, {}, {}, DTypeId::F32},
  };
  for (const auto& c : cases) {
    // Called directly, with no program or shapes involved.
    auto got = infer_result_dtype(c.kind, c.operands, c.declared);
    ASSERT_TRUE(got.has_value()) << op_kind_name(c.kind);
    EXPECT_EQ(*got, c.want) << op_kind_name(c.kind);
  }
}

// Every listed case has value operands that disagree, including gemm's third operand,
// fused_swiglu's third and where's two branches, and each gives the same message.
TEST(TypedLowering, OperandsThatMustShareATypeAreChecked) {
  const struct {
    OpKind kind;
    std::vector<DTypeId> operands;
  } mismatches[] = {
      {OpKind::Add, {DTypeId::F16, DTypeId::F32}},
      {OpKind::Less, {DTypeId::I32, DTypeId::I64}},
      {OpKind::Concat, {DTypeId::U8, DTypeId::I8}},
      {OpKind::Matmul, {DTypeId::F32, DTypeId::I8}},
      {OpKind::Gemm, {DTypeId::F32, DTypeId::F32, DTypeId::F16}},
      {OpKind::FusedSwiglu, {DTypeId::BF16, DTypeId::BF16, DTypeId::F32}},
      {OpKind::Where, {DTypeId::Bool, DTypeId::F32, DTypeId::F16}},
  };
  for (const auto& c : mismatches) {
    auto got = infer_result_dtype(c.kind, c.operands, std::nullopt);
    ASSERT_FALSE(got.has_value()) << op_kind_name(c.kind);
    EXPECT_EQ(got.error().message, "op: dtype mismatch");
  }
  // Only the operands of one value need agree: a condition, indices, a
  // permutation, a position or the scales of a weight have their own types.
  for (const auto& [kind, operands] :
       std::vector<std::pair<OpKind, std::vector<DTypeId>>>{
           {OpKind::Where, {DTypeId::U8, DTypeId::F32, DTypeId::F32}},
           {OpKind::Gather, {DTypeId::F32, DTypeId::I64}},
           {OpKind::Slice, {DTypeId::F16, DTypeId::I64, DTypeId::I64}},
           {OpKind::KvCacheWrite, {DTypeId::F32, DTypeId::F32, DTypeId::I32}},
           {OpKind::Dequantize, {DTypeId::I8, DTypeId::F32, DTypeId::I32}},
           {OpKind::RmsNorm, {DTypeId::F16, DTypeId::F32}},
           {OpKind::Add, {DTypeId::F32}}}) {
    EXPECT_TRUE(infer_result_dtype(kind, operands, std::nullopt).has_value()) << op_kind_name(kind);
  }
}

// Op nodes in order: gather 0 keeps x's F16, transpose 1 keeps g's F16, cast 2 takes its declared
// I32, dequantize 3 gives F32, and equal 4 on two I32 operands gives I32.
TEST(TypedLowering, NodesCarryTheTypesEndToEnd) {
  Program b;
  b.input("x", DTypeId::F16, {2, 3});
  b.input("idx", DTypeId::I64, {2});
  b.constant("perm", DTypeId::I64, {2}, 16);
  b.input("q", DTypeId::I4, {4, 2});
  b.op("g", OpKind::Gather, {"x", "idx"});
  b.op("t", OpKind::Transpose, {"g", "perm"});
  // The declared type is set on the stored call after the push, through the returned reference.
  b.op("c", OpKind::Cast, {"t"}).result_dtype = DTypeId::I32;
  b.op("d", OpKind::Dequantize, {"q"});
  b.op("e", OpKind::Equal, {"c", "c"});
  b.p.push(SourceOutput{b.p.intern("e"), std::nullopt});
  auto g = lower_ir(b.p);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  // inputs() lists the input nodes in declaration order, x, idx, q; perm is a constant, not an
  // input.
  EXPECT_EQ(g->nodes[g->inputs()[0]].dtype, DTypeId::F16);
  EXPECT_EQ(g->nodes[g->inputs()[1]].dtype, DTypeId::I64);
  EXPECT_EQ(g->nodes[g->inputs()[2]].dtype, DTypeId::I4);
  // Two I64 elements take 16 bytes.
  EXPECT_EQ(g->constants.get(0)->dtype, DTypeId::I64);
  EXPECT_EQ(Program::dtype_of_op(*g, 0), DTypeId::F16);  // gather keeps the data's type
  EXPECT_EQ(Program::dtype_of_op(*g, 1), DTypeId::F16);
  EXPECT_EQ(Program::dtype_of_op(*g, 2), DTypeId::I32);
  EXPECT_EQ(Program::dtype_of_op(*g, 3), DTypeId::F32);
  EXPECT_EQ(Program::dtype_of_op(*g, 4), DTypeId::I32);

  // The dequantize of an i4 value decodes i4: the record is created for it.
  NodeId deq = 0;
  // Only one dequantize exists, so the last match is that one.
  for (NodeId i = 0; i < g->nodes.size(); ++i) {
    if (g->nodes[i].kind.is_op(OpKind::Dequantize)) deq = i;
  }
  ASSERT_TRUE(g->quant_attrs(deq).has_value());
  // No attributes were written, yet a record exists: its fields are defaults except the fourth,
  // filled from the i4 weight as 10.
  EXPECT_EQ(*g->quant_attrs(deq), (QuantAttrs{0.0f, 0, -1, 10, WeightLayout::RowMajor, ActQuant::W8A32}));

  // The mismatch is refused during lowering with the same message infer_result_dtype gives.
  Program bad;
  bad.input("a", DTypeId::F16);
  bad.input("b", DTypeId::F32);
  bad.op("c", OpKind::Mul, {"a", "b"});
  auto refused = lower_ir(bad.p);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "op: dtype mismatch");
}

// Only the fourth field changes, and only when it is 0 or absent on a non-f32 weight: E8cb fills
// 11, U8 with no record gets one holding 1, I8's written 1 stays, and an f32 weight gets no record
// or keeps its own.
TEST(TypedLowering, DequantizeKeepsADeclaredQuantizedType) {
  // A quant_dtype given by attribute stands; one left at 0 takes the
  // weight's type; an f32 weight leaves the record as written.
  const struct {
    DTypeId weight;
    std::optional<QuantAttrs> written;
    std::optional<QuantAttrs> want;
  } cases[] = {
      {DTypeId::I8, QuantAttrs{0.5f, 0, 1, 1, WeightLayout::RowMajor, ActQuant::W8A32},
       QuantAttrs{0.5f, 0, 1, 1, WeightLayout::RowMajor, ActQuant::W8A32}},
      {DTypeId::E8cb, QuantAttrs{0.0f, 0, 1, 0, WeightLayout::OutputMajor, ActQuant::W8A8TokenSym},
       QuantAttrs{0.0f, 0, 1, 11, WeightLayout::OutputMajor, ActQuant::W8A8TokenSym}},
      {DTypeId::U8, std::nullopt, QuantAttrs{0.0f, 0, -1, 1, WeightLayout::RowMajor, ActQuant::W8A32}},
      {DTypeId::F32, std::nullopt, std::nullopt},
      {DTypeId::F32, QuantAttrs{2.0f, 1, -1, 0, WeightLayout::RowMajor, ActQuant::W8A32},
       QuantAttrs{2.0f, 1, -1, 0, WeightLayout::RowMajor, ActQuant::W8A32}},
  };
  for (const auto& c : cases) {
    Program b;
    b.input("w", c.weight, {8, 2});
    b.op("d", OpKind::Dequantize, {"w"}).quant = c.written;
    auto g = lower_ir(b.p);
    ASSERT_TRUE(g.has_value());
    // Node 0 is the input w, so node 1 is the dequantize.
    EXPECT_EQ(g->quant_attrs(1), c.want) << dtype_name(c.weight);
  }
}

// Sizes follow each type's width: one byte for Bool, U8 and I8, two for F16 and BF16, four for I32
// and F32, eight for U64 and I64. I4 rounds up to whole bytes (9 values take 5, 1 takes 1), and so
// does E8cb (32 take 4, 9 take 2).
TEST(TypedLowering, ConstantsAreSizedByTheirType) {
  const struct {
    DTypeId t;
    std::initializer_list<std::uint64_t> dims;
    std::uint64_t bytes;
  } cases[] = {
      {DTypeId::Bool, {3}, 3},      {DTypeId::U8, {2, 3}, 6},     {DTypeId::I8, {5}, 5},
      {DTypeId::U64, {2}, 16},      {DTypeId::I32, {3}, 12},      {DTypeId::I64, {1, 2}, 16},
      {DTypeId::F16, {3}, 6},       {DTypeId::BF16, {2, 2}, 8},   {DTypeId::F32, {3}, 12},
      {DTypeId::I4, {3, 3}, 5},     {DTypeId::I4, {1}, 1},        {DTypeId::E8cb, {16, 2}, 4},
      {DTypeId::E8cb, {9}, 2},
  };
  for (const auto& c : cases) {
    auto s = shape(c.dims, c.t);
    EXPECT_EQ(expected_byte_len(s), c.bytes) << dtype_name(c.t);
    // ok holds the exact length and off one byte more, so each type is checked on both sides.
    Program ok, off;
    ok.constant("c", c.t, c.dims, c.bytes);
    off.constant("c", c.t, c.dims, c.bytes + 1);
    EXPECT_TRUE(lower_ir(ok.p).has_value()) << dtype_name(c.t);
    auto refused = lower_ir(off.p);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "const: byte count mismatch") << dtype_name(c.t);
  }
  // Wider types overflow earlier than f32's 2^62 elements.
  EXPECT_EQ(expected_byte_len(shape({std::uint64_t{1} << 61}, DTypeId::I64)).error().message,
            "const: byte count overflow");
  // (2^61 - 1) x 8 = 2^64 - 8 still fits, while 2^61 x 8 above reaches 2^64.
  EXPECT_EQ(expected_byte_len(shape({(std::uint64_t{1} << 61) - 1}, DTypeId::I64)),
            ((std::uint64_t{1} << 61) - 1) * 8);
  // U8, at one byte each, still refuses 2^62 elements although 2^62 bytes fit in 64 bits, so the
  // limit is not the byte product alone.
  EXPECT_EQ(expected_byte_len(shape({std::uint64_t{1} << 62}, DTypeId::U8)).error().message,
            "const: byte count overflow");
  // F64 and the raw ids 12 and 255 all give the same refusal for a plain two-element shape.
  for (DTypeId t : {DTypeId::F64, static_cast<DTypeId>(12), static_cast<DTypeId>(255)}) {
    EXPECT_EQ(expected_byte_len(shape({2}, t)).error().message, "const: unsupported dtype");
  }
}

// Every value of a text program is f32, so every node stays f32 as before,
// whatever its kind.
TEST(TypedLowering, TextProgramsStayF32) {
  // Every value is declared f32, so less, where, cast, bnot and kv_cache_write keep F32, and
  // dequantize writes axis=1 and quant_dtype=2 explicitly.
  const char* text =
      "input x: f32[2, 3]\n"
      "input i: f32[2]\n"
      "const p: f32[2] = [1, 0]\n"
      "let a = less(x, x)\n"
      "let b: f32[2, 3] = where(a, x, x)\n"
      "let c: f32[2, 3] = cast(b)\n"
      "let d: f32[2, 3] = dequantize(c, axis=1, quant_dtype=2)\n"
      "let e: f32[2, 3] = gather(d, i)\n"
      "let f: f32[3, 2] = transpose(e, p)\n"
      "let g = bnot(f)\n"
      "let h: f32[2, 3, 1] = kv_cache_write(x, x, i)\n"
      "output g\n"
      "output h\n";
  auto program = parse_ir_diagnostic(text, 0);
  ASSERT_TRUE(program.has_value()) << program.error().message;
  auto g = lower_ir(*program);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  // Graph input and output nodes are included in the check.
  for (const Node& n : g->nodes) EXPECT_EQ(n.dtype, DTypeId::F32);
  for (std::size_t i = 0; i < g->constants.size(); ++i) EXPECT_EQ(g->constants.get(i)->dtype, DTypeId::F32);
  // The dequantize record is exactly what the text wrote.
  for (NodeId i = 0; i < g->nodes.size(); ++i) {
    if (g->nodes[i].kind.is_op(OpKind::Dequantize)) {
      // As in the f32 cases above, an f32 weight leaves the record alone: axis=1 and quant_dtype=2
      // land in the third and fourth fields, the rest at their defaults.
      EXPECT_EQ(g->quant_attrs(i), (QuantAttrs{0.0f, 0, 1, 2, WeightLayout::RowMajor, ActQuant::W8A32}));
    }
  }
}

}  // namespace
}  // namespace tessary
