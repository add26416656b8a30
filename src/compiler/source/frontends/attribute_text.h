#pragma once
// The attributes of one op call given as text on their own, the way the v2
// syntax writes them between the parentheses of a `let` after the
// positional inputs: `axes=[1], keepdims=true`, `stride=[2, 2], pads=[1, 1]`.
// The source builder reads them with this. The text is recognised by the v2
// grammar and every attribute goes through the v2 attribute rules, so values,
// checks and messages are those of program text; the builder's own keys
// (apply_builder_attribute) come on top.
#include <expected>
#include <string_view>

#include "compiler/source/source_document.h"
#include "compiler/source/source_program.h"

namespace tessary {

// Applies the attributes in `text` to `call` (whose kind is set), in order.
// The text holds zero or more KEY=VALUE items separated by commas, with
// blanks (space, tab) allowed around them; an empty text holds none.
// Failures are diagnostics on line 1 whose column counts bytes of `text`
// from 1: "source: bad v2 syntax" where the text stops being a list of
// KEY=VALUE items (a bare name included: inputs are not written here), with
// the rejected fragment found there; an attribute's own message at its key,
// with the fragment starting at the key. On failure `call` may hold the
// attributes before the failing one; callers discard it.
std::expected<void, SourceDiagnostic> apply_attribute_text(std::string_view text, OpCall& call);

}  // namespace tessary
