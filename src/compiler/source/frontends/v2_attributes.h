#pragma once
// Named op-call arguments of the v2 syntax, sorted into the per-kind
// attribute records of an op call. The first attribute that touches a record
// creates it with its defaults; later ones overwrite single fields, so a
// repeated key keeps its last value.
#include <expected>
#include <string_view>

#include "compiler/source/attr_value.h"
#include "compiler/source/source_program.h"

namespace tessary::v2 {

// Applies one attribute to `call` (whose kind is already set). On failure
// returns the fixed message and leaves `call` as it was.
std::expected<void, std::string_view> apply_attribute(OpCall& call, const ParsedAttr& attr);

// Keys that only the source builder's attribute text takes, for what the text
// syntax has no words for; every other key goes through apply_attribute, so
// both share one set of rules and messages. Numbers, as everywhere:
//   "weight_layout"  dequantize  0 ROW_MAJOR, 1 OUTPUT_MAJOR
//   "act_quant"      dequantize  0 W8A32, 1 W8A8_TOKEN_SYM
//   "to"             cast, dequantize  element-type tag of the result
// The first two are checked as: kind; u8; at most 1 (else "attr: bad
// number"). "to" is checked as: kind; u8; whether the builder can declare
// that type is for the caller to decide.
std::expected<void, std::string_view> apply_builder_attribute(OpCall& call, const ParsedAttr& attr);

}  // namespace tessary::v2
