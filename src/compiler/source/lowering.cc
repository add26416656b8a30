/*
 * Converts a SourceProgram into a Graph by walking its items in order and dispatching each item
 * variant to a lower overload. bindings_ maps every bound symbol to a graph node id or constant
 * index, so a name must be bound by an earlier item before an op or output refers to it, and may
 * be bound only once. Inputs, constants, op results and outputs are appended to graph_, with
 * shapes interned into its shape table; op results without a declared shape get one inferred from
 * their operands. The first failing step returns its error and the partly built graph is dropped.
 */
#include "compiler/source/lowering.h"

#include <array>

#include <string_view>
#include <unordered_map>
#include <utility>

#include "compiler/source/dtype_inference.h"
#include "compiler/source/external_constant.h"
#include "compiler/source/shape_inference.h"

namespace tessary {

namespace {

CompileError fail(std::string_view message) { return CompileError::with_message(message); }

// Element counts of 2^62 or more would not fit 64 bits once multiplied by 4.
constexpr std::uint64_t kMaxConstElements = std::uint64_t{1} << 62;

// Tells whether Bound::index is a graph node id or a constant-table index.
enum class BindingKind : std::uint8_t { Node = 0, Constant = 1 };

struct Bound {
  BindingKind kind;
  std::uint32_t index;
};

class Lowering {
 public:
  explicit Lowering(const std::vector<std::string>& names) : names_(names) {}

  CompileResult<Graph> run(std::vector<SourceItem>& items) {
    for (SourceItem& item : items) {
      // Each item alternative has its own lower overload; items are lowered strictly in program
      // order.
      auto step = std::visit([this](auto& it) { return lower(it); }, item);
      if (!step) return std::unexpected(step.error());
    }
    return std::move(graph_);
  }

 private:
  using Step = CompileResult<void>;

  // Symbols index the program's name table; one past its end names nothing.
  bool names_symbol(SourceSymbol s) const { return s < names_.size(); }

  // Names are single-assignment across inputs, constants and op results.
  Step bind(SourceSymbol symbol, BindingKind kind, std::uint32_t index) {
    // emplace keeps the first binding, so "input x" followed by "let x = ..." fails with duplicate
    // name.
    if (!bindings_.emplace(symbol, Bound{kind, index}).second) {
      return std::unexpected(fail("source: duplicate name"));
    }
    return {};
  }

  ShapeId intern_shape(const std::optional<SourceShape>& shape) {
    // An absent shape is recorded as shape id 0.
    return shape ? graph_.shapes.intern(shape->descriptor()) : 0;
  }

  Step lower(SourceInput& item) {
    if (!names_symbol(item.name)) return std::unexpected(fail("source: bad symbol"));
    Node node;
    node.kind = NodeKind::graph_input();
    // An input without a declared shape is taken as f32.
    node.dtype = item.shape ? item.shape->dtype : DTypeId::F32;
    node.shape = intern_shape(item.shape);
    NodeId id = graph_.add_node(std::move(node));
    graph_.input_nodes.push_back(id);
    graph_.input_names.push_back(names_[item.name]);
    return bind(item.name, BindingKind::Node, id);
  }

  Step lower(SourceConst& item) {
    if (!item.shape) return std::unexpected(fail("const: missing shape"));
    // A shape [2, 3] requires exactly 6 written values.
    if (item.shape->total_elements() != item.value_count) {
      return std::unexpected(fail("const: value count mismatch"));
    }
    auto expected = expected_byte_len(item.shape);
    if (!expected) return std::unexpected(expected.error());
    // For f32, those 6 values must be 24 bytes.
    if (item.bytes.size() != *expected) return std::unexpected(fail("const: byte count mismatch"));
    return add_constant(item.name, *item.shape, std::move(item.bytes));
  }

  Step lower(SourceExternalConst& item) {
    auto expected = expected_byte_len(item.shape);
    if (!expected) return std::unexpected(expected.error());
    // The declared length is checked against the shape before the file is read.
    if (*expected != item.byte_len) return std::unexpected(fail("external const: byte len mismatch"));
    auto bytes = read_external_constant(item, *expected);
    if (!bytes) return std::unexpected(bytes.error());
    return add_constant(item.name, *item.shape, std::move(*bytes));
  }

  Step add_constant(SourceSymbol name, const SourceShape& shape, std::vector<std::uint8_t> bytes) {
    ShapeId shape_id = graph_.shapes.intern(shape.descriptor());
    ConstantId index = graph_.constants.insert(ConstantEntry{std::move(bytes), shape_id, shape.dtype});
    return bind(name, BindingKind::Constant, index);
  }

  Step lower(SourceBinding& binding) {
    const OpCall* call = binding.op_call();
    if (call == nullptr) return std::unexpected(fail("binding: unsupported expr"));
    Node node;
    // operand_dtypes_ is rebuilt for each binding in input order; quant_record below reads it, so
    // it must be filled before the node's attributes are set.
    operand_dtypes_.clear();
    for (SourceSymbol input : call->inputs) {
      auto it = bindings_.find(input);
      // Inputs must already be bound, so an op may only use names defined on earlier lines.
      if (it == bindings_.end()) return std::unexpected(fail("op: unresolved input"));
      node.inputs.push_back(it->second.kind == BindingKind::Node ? InputSource::node(it->second.index)
                                                                : InputSource::constant(it->second.index));
      operand_dtypes_.push_back(dtype_of(it->second));
    }
    node.kind = NodeKind::of_op(call->kind);
    // f32 for every op of a text program, whose values are all f32.
    auto dtype = infer_result_dtype(call->kind, operand_dtypes_, call->result_dtype);
    if (!dtype) return std::unexpected(dtype.error());
    node.dtype = *dtype;
    // A declared result shape takes precedence over inference.
    if (call->result_shape) {
      node.shape = intern_shape(call->result_shape);
    } else {
      node.shape = infer_shape(*call, node);
    }
    NodeId id = graph_.add_node(std::move(node));
    // Each attribute record is attached only when present; reduce and attention records count as
    // present when their marker field differs from kAttrAbsent.
    if (std::optional<QuantAttrs> quant = quant_record(*call)) graph_.set_quant_attrs(id, *quant);
    if (call->conv) graph_.set_conv_attrs(id, *call->conv);
    if (call->lrn) graph_.set_lrn_attrs(id, *call->lrn);
    if (call->gemm) graph_.set_gemm_attrs(id, *call->gemm);
    if (call->norm) graph_.set_norm_attrs(id, *call->norm);
    if (call->reduce.keepdims != kAttrAbsent) graph_.set_reduce_attrs(id, call->reduce);
    if (call->gather) graph_.set_gather_attrs(id, *call->gather);
    if (call->attention.causal != kAttrAbsent) graph_.set_attention_attrs(id, call->attention);
    // An unnamed binding adds its node but binds no symbol.
    if (binding.result_name()) return bind(*binding.result_name(), BindingKind::Node, id);
    return {};
  }

  DTypeId dtype_of(const Bound& b) const {
    if (b.kind == BindingKind::Node) return graph_.nodes[b.index].dtype;
    const ConstantEntry* c = graph_.constants.get(b.index);
    // A constant index with no entry falls back to f32.
    return c != nullptr ? c->dtype : DTypeId::F32;
  }

  // A dequantize of a quantized weight type that names no quantized type
  // itself decodes its weight's own type: tag 0 (the record's default, bool)
  // is no weight type, so nothing that runs is overridden. Text programs
  // only dequantize f32 values, which this leaves alone.
  std::optional<QuantAttrs> quant_record(const OpCall& call) const {
    std::optional<QuantAttrs> q = call.quant;
    // For example, a dequantize whose first operand has a quantized weight type and that carries
    // no quant record gets a new record whose quant_dtype is that weight's tag.
    if (call.kind != OpKind::Dequantize || operand_dtypes_.empty()) return q;
    const DTypeId weight = operand_dtypes_[0];
    if (!is_quantized_weight_type(weight) || (q && q->quant_dtype != 0)) return q;
    if (!q) q.emplace();
    q->quant_dtype = dtype_tag(weight);
    return q;
  }

  // The shape registered for an op result that declares none: inferred from
  // the operands where they determine it, else identifier 0 as before. An
  // inferred shape equal to an operand's reuses that operand's identifier.
  ShapeId infer_shape(const OpCall& call, const Node& node) {
    std::array<const ShapeDescriptor*, 8> shapes{};
    std::array<ShapeId, 8> ids{};
    // At most eight operands are passed to shape inference; later ones are ignored.
    const std::size_t count = std::min<std::size_t>(node.inputs.size(), shapes.size());
    for (std::size_t i = 0; i < count; ++i) {
      const InputSource& src = node.inputs[i];
      if (src.tag == InputSourceTag::Node && src.payload < graph_.nodes.size()) {
        ids[i] = graph_.nodes[src.payload].shape;
      } else if (const ConstantEntry* c =
                     src.tag == InputSourceTag::Constant ? graph_.constants.get(src.payload) : nullptr) {
        ids[i] = c->shape;
      } else {
        // An operand that is neither a known node nor a stored constant leaves its shape pointer
        // null.
        continue;
      }
      shapes[i] = graph_.shapes.get(ids[i]);
    }
    auto inferred = infer_result_shape(call.kind, std::span(shapes.data(), count), call.reduce);
    // When the operands do not determine a shape, id 0 is used.
    if (!inferred) return 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Returning the operand's id avoids interning a duplicate descriptor.
      if (shapes[i] != nullptr && *shapes[i] == *inferred) return ids[i];
    }
    return graph_.shapes.intern(*inferred);
  }

  Step lower(SourceOutput& item) {
    // The alias, when present, names the port; the value still comes from `source`.
    SourceSymbol port_name = item.alias ? *item.alias : item.source;
    if (!names_symbol(port_name)) return std::unexpected(fail("source: bad symbol"));
    auto it = bindings_.find(item.source);
    // Only node results can be outputs; a name bound to a constant is refused.
    if (it == bindings_.end() || it->second.kind != BindingKind::Node) {
      return std::unexpected(fail("output: unknown/!node source"));
    }
    Node node;
    node.inputs.push_back(InputSource::node(it->second.index));
    node.kind = NodeKind::graph_output();
    // Output nodes are recorded as f32 with shape id 0 whatever their source's type and shape.
    node.dtype = DTypeId::F32;
    node.shape = 0;
    NodeId id = graph_.add_node(std::move(node));
    graph_.output_nodes.push_back(id);
    graph_.output_names.push_back(names_[port_name]);
    return {};
  }

  const std::vector<std::string>& names_;
  Graph graph_;
  std::unordered_map<SourceSymbol, Bound> bindings_;
  std::vector<DTypeId> operand_dtypes_;  // of the op call being lowered
};

}  // namespace

CompileResult<std::uint64_t> expected_byte_len(const std::optional<SourceShape>& shape) {
  if (!shape) return std::unexpected(fail("const: missing shape"));
  if (!is_declarable_dtype(shape->dtype)) return std::unexpected(fail("const: unsupported dtype"));
  const std::uint64_t count = shape->total_elements();
  // For f32 the bound is exactly what count × 4 can hold; wider types are
  // also held to what count × width can.
  const std::uint64_t width = element_width(shape->dtype).value_or(1);
  // With f32 width 4, a count of 2^62 would need 2^64 bytes, so counts from 2^62 up are refused;
  // the division test applies the same limit for any width.
  if (count >= kMaxConstElements || count > UINT64_MAX / width) {
    return std::unexpected(fail("const: byte count overflow"));
  }
  return *storage_bytes_u64(shape->dtype, count);
}

// Taking the program by value gives lower_program its own copy to move bytes out of.
CompileResult<Graph> lower_ir(const SourceProgram& program) { return lower_program(program); }

CompileResult<Graph> lower_program(SourceProgram program) {
  Lowering lowering(program.names());
  return lowering.run(program.items());
}

}  // namespace tessary
