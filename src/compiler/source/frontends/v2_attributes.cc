/*
 * Sorts one parsed key=value attribute into the per-kind records of an op call. apply_attribute
 * finds the key's group, checks that the call's kind accepts it, and converts the value with the
 * AttrValue accessor that key needs before it writes the field. apply_builder_attribute handles
 * weight_layout, act_quant and to itself and passes every other key on. A known key on the wrong
 * kind fails with "op: attr not valid", an unknown key fails with "op: unknown attr", and a
 * rejected value fails with the accessor's own message. Every path converts and checks before it
 * creates a record or writes a field, so a failing attribute leaves the call unchanged.
 */
#include "compiler/source/frontends/v2_attributes.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace tessary::v2 {

namespace {

using Result = std::expected<void, std::string_view>;

constexpr std::string_view kUnknownAttr = "op: unknown attr";
constexpr std::string_view kAttrNotValid = "op: attr not valid";
constexpr std::string_view kBadListLength = "attr: bad list length";
constexpr std::string_view kAxisOutOfRange = "attr: axis out of range";

std::unexpected<std::string_view> fail(std::string_view message) { return std::unexpected(message); }

// Record accessors that create the record with its defaults on first touch.
ConvAttrs& conv(OpCall& c) { return c.conv ? *c.conv : c.conv.emplace(); }
LrnAttrs& lrn(OpCall& c) { return c.lrn ? *c.lrn : c.lrn.emplace(); }
GemmAttrs& gemm(OpCall& c) { return c.gemm ? *c.gemm : c.gemm.emplace(); }
QuantAttrs& quant(OpCall& c) { return c.quant ? *c.quant : c.quant.emplace(); }
NormAttrs& norm(OpCall& c) { return c.norm ? *c.norm : c.norm.emplace(); }
GatherAttrs& gather(OpCall& c) { return c.gather ? *c.gather : c.gather.emplace(); }
// The reduce and attention records are plain members: a keepdims (or causal) of kAttrAbsent marks
// one that no attribute has touched, and such a record is reset to its defaults before a field is
// written.
ReduceAttrs& reduce(OpCall& c) {
  if (c.reduce.keepdims == kAttrAbsent) c.reduce = ReduceAttrs{};
  return c.reduce;
}
AttentionAttrs& attention(OpCall& c) {
  if (c.attention.causal == kAttrAbsent) c.attention = AttentionAttrs{};
  return c.attention;
}

// A linear scan over the names given.
bool any_of(std::string_view key, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (key == n) return true;
  }
  return false;
}

// Keys for one u32 field of the conv record.
std::uint32_t* conv_field(OpCall& c, std::string_view key) {
  // Each line creates the conv record only when its key matches, so a nullptr result leaves no
  // record behind.
  if (key == "k_h") return &conv(c).kernel_h;
  if (key == "k_w") return &conv(c).kernel_w;
  if (key == "stride_h") return &conv(c).stride_h;
  if (key == "stride_w") return &conv(c).stride_w;
  if (key == "pad_h") return &conv(c).pad_h;
  if (key == "pad_w") return &conv(c).pad_w;
  return nullptr;
}

// A u32 list of exactly two elements.
std::expected<std::vector<std::uint32_t>, std::string_view> pair_list(const AttrValue& v) {
  // u32_list's own error passes through first; a well-formed list of any length but two then fails
  // with "attr: bad list length".
  auto list = v.u32_list();
  if (!list) return std::unexpected(list.error());
  if (list->size() != 2) return std::unexpected(kBadListLength);
  return list;
}

Result apply_conv(OpCall& call, const ParsedAttr& attr) {
  // Every conv key is refused before its value is read when the kind lies outside the conv group.
  if (!is_conv_group(call.kind)) return fail(kAttrNotValid);
  const std::string_view key = attr.key;
  // These keys take [h, w]: "stride=[2, 1]" sets stride_h to 2 and stride_w to 1.
  if (key == "k" || key == "kernel" || key == "stride" || key == "strides") {
    auto list = pair_list(attr.value);
    if (!list) return fail(list.error());
    ConvAttrs& r = conv(call);
    if (key == "k" || key == "kernel") {
      r.kernel_h = (*list)[0];
      r.kernel_w = (*list)[1];
    } else {
      r.stride_h = (*list)[0];
      r.stride_w = (*list)[1];
    }
    return {};
  }
  if (key == "pad" || key == "pads" || key == "padding") {
    auto list = attr.value.u32_list();
    if (!list) return fail(list.error());
    const auto& l = *list;
    // [h, w], or the four-sided form when both sides agree.
    bool pair = l.size() == 2;
    // "[1, 2, 1, 2]" sets pad_h 1 and pad_w 2, while "[1, 2, 3, 4]" or a three-element list fails
    // with bad list length.
    bool symmetric_four = l.size() == 4 && l[0] == l[2] && l[1] == l[3];
    if (!pair && !symmetric_four) return fail(kBadListLength);
    ConvAttrs& r = conv(call);
    r.pad_h = l[0];
    r.pad_w = l[1];
    return {};
  }
  // Only k_h, k_w, stride_h, stride_w, pad_h and pad_w reach this point, and conv_field maps each
  // of them, so the pointer is not null here.
  auto v = attr.value.u32();
  if (!v) return fail(v.error());
  *conv_field(call, key) = *v;
  return {};
}

// "alpha", "beta" and their _bits forms: the value is checked before the kind.
Result apply_lrn_gemm_scalar(OpCall& call, std::string_view key, float value) {
  // A _bits key counts as alpha or beta by its name alone; Lrn and Gemm each keep their own pair,
  // and any other kind fails.
  bool alpha = key == "alpha" || key == "alpha_bits";
  if (call.kind == OpKind::Lrn) {
    (alpha ? lrn(call).alpha : lrn(call).beta) = value;
  } else if (call.kind == OpKind::Gemm) {
    (alpha ? gemm(call).alpha : gemm(call).beta) = value;
  } else {
    return fail(kAttrNotValid);
  }
  return {};
}

// "scale" and "scale_bits": the value is checked before the kind.
Result apply_scale(OpCall& call, float value) {
  if (call.kind == OpKind::Dequantize) {
    quant(call).scale = value;
  } else if (call.kind == OpKind::Attention) {
    // Attention keeps the scale as raw f32 bits while Dequantize keeps a float, so "scale=1.0" and
    // "scale_bits=1065353216" store the same value.
    attention(call).scale_bits = std::bit_cast<std::uint32_t>(value);
  } else {
    return fail(kAttrNotValid);
  }
  return {};
}

}  // namespace

Result apply_attribute(OpCall& call, const ParsedAttr& attr) {
  const std::string_view key = attr.key;
  const AttrValue& value = attr.value;

  // Matched before any other group, so every conv spelling goes to apply_conv, which then rejects
  // kinds outside the conv group.
  if (any_of(key, {"k", "kernel", "k_h", "k_w", "stride", "strides", "stride_h", "stride_w", "pad", "pads",
                   "padding", "pad_h", "pad_w"})) {
    return apply_conv(call, attr);
  }
  if (key == "alpha" || key == "beta") {
    auto v = value.f32();
    if (!v) return fail(v.error());
    return apply_lrn_gemm_scalar(call, key, *v);
  }
  if (key == "alpha_bits" || key == "beta_bits") {
    // A u32 reinterpreted as f32 bits gives an exact value: 1065353216 becomes 1.0f.
    auto v = value.u32_bits();
    if (!v) return fail(v.error());
    return apply_lrn_gemm_scalar(call, key, std::bit_cast<float>(*v));
  }
  if (key == "size" || key == "bias" || key == "bias_bits") {
    // size, bias and bias_bits belong only to Lrn; bias and bias_bits write the same field, so
    // whichever comes later wins.
    if (call.kind != OpKind::Lrn) return fail(kAttrNotValid);
    if (key == "size") {
      auto v = value.u32();
      if (!v) return fail(v.error());
      lrn(call).size = *v;
    } else if (key == "bias") {
      auto v = value.f32();
      if (!v) return fail(v.error());
      lrn(call).bias = *v;
    } else {
      auto v = value.u32_bits();
      if (!v) return fail(v.error());
      lrn(call).bias = std::bit_cast<float>(*v);
    }
    return {};
  }
  if (key == "num_groups") {
    if (call.kind != OpKind::GroupNorm) return fail(kAttrNotValid);
    auto v = value.u32();
    if (!v) return fail(v.error());
    norm(call).num_groups = *v;
    return {};
  }
  // axes becomes a bit mask: [0, 2] gives 0b101, that is 5. A repeated axis sets its bit once, an
  // axis of 32 or more fails, and axes_mask writes the same field, so the later key wins.
  if (key == "axes" || key == "axes_mask" || key == "keepdims") {
    if (!is_reduce_group(call.kind)) return fail(kAttrNotValid);
    if (key == "axes") {
      auto list = value.u32_list();
      if (!list) return fail(list.error());
      std::uint32_t mask = 0;
      for (std::uint32_t axis : *list) {
        if (axis >= 32) return fail(kAxisOutOfRange);
        mask |= std::uint32_t{1} << axis;
      }
      reduce(call).axes_mask = mask;
    } else if (key == "axes_mask") {
      auto v = value.u32();
      if (!v) return fail(v.error());
      reduce(call).axes_mask = *v;
    } else {
      auto v = value.as_bool();
      if (!v) return fail(v.error());
      reduce(call).keepdims = *v ? 1 : 0;
    }
    return {};
  }
  if (key == "axis") {
    // A signed axis, stored in the gather record or in the quant record depending on the kind.
    if (call.kind != OpKind::Gather && call.kind != OpKind::Dequantize) return fail(kAttrNotValid);
    auto v = value.i32();
    if (!v) return fail(v.error());
    if (call.kind == OpKind::Gather) {
      gather(call).axis = *v;
    } else {
      quant(call).axis = *v;
    }
    return {};
  }
  if (key == "scale") {
    auto v = value.f32();
    if (!v) return fail(v.error());
    return apply_scale(call, *v);
  }
  if (key == "scale_bits") {
    auto v = value.u32_bits();
    if (!v) return fail(v.error());
    return apply_scale(call, std::bit_cast<float>(*v));
  }
  // zero_point is read as an i32 and quant_dtype as a u8, both only for Dequantize.
  if (key == "zero_point" || key == "quant_dtype") {
    if (call.kind != OpKind::Dequantize) return fail(kAttrNotValid);
    if (key == "zero_point") {
      auto v = value.i32();
      if (!v) return fail(v.error());
      quant(call).zero_point = *v;
    } else {
      auto v = value.u8();
      if (!v) return fail(v.error());
      quant(call).quant_dtype = *v;
    }
    return {};
  }
  if (key == "causal") {
    if (call.kind != OpKind::Attention) return fail(kAttrNotValid);
    auto v = value.as_bool();
    if (!v) return fail(v.error());
    attention(call).causal = *v ? 1 : 0;
    return {};
  }
  // A key that no group names fails here whatever the kind, so a misspelled key reports "op:
  // unknown attr" rather than "op: attr not valid".
  return fail(kUnknownAttr);
}

// Builder keys are matched before apply_attribute, which does not name them and would report them
// as unknown.
Result apply_builder_attribute(OpCall& call, const ParsedAttr& attr) {
  const std::string_view key = attr.key;
  if (key == "weight_layout" || key == "act_quant") {
    if (call.kind != OpKind::Dequantize) return fail(kAttrNotValid);
    auto v = attr.value.u8();
    if (!v) return fail(v.error());
    // Only 0 and 1 are accepted; 2 fails with kAttrBadNumber after the kind and u8 checks have
    // passed.
    if (*v > 1) return fail(kAttrBadNumber);
    if (key == "weight_layout") {
      quant(call).weight_layout = *v == 0 ? WeightLayout::RowMajor : WeightLayout::OutputMajor;
    } else {
      quant(call).act_quant = *v == 0 ? ActQuant::W8A32 : ActQuant::W8A8TokenSym;
    }
    return {};
  }
  if (key == "to") {
    if (call.kind != OpKind::Cast && call.kind != OpKind::Dequantize) return fail(kAttrNotValid);
    auto v = attr.value.u8();
    if (!v) return fail(v.error());
    // The u8 becomes the result's type tag with no range check here and replaces any earlier
    // result_dtype.
    call.result_dtype = static_cast<DTypeId>(*v);
    return {};
  }
  return apply_attribute(call, attr);
}

}  // namespace tessary::v2
