#include "compiler/source/frontends/attribute_text.h"

#include <optional>
#include <string>
#include <vector>

#include "compiler/source/attr_value.h"
#include "compiler/source/frontends/v2_attributes.h"
#include "compiler/source/frontends/v2_grammar.h"
#include "compiler/source/source_text.h"

namespace tessary {

namespace {

constexpr std::string_view kBadSyntax = "source: bad v2 syntax";

// A diagnostic for the text from `offset`: the column of its first
// non-blank byte and its first word.
SourceDiagnostic at_offset(std::string_view text, std::string_view message, std::size_t offset) {
  std::string_view rest = text.substr(offset);
  std::size_t skip = 0;
  while (skip < rest.size() && is_blank(rest[skip])) ++skip;
  return {rejected_fragment(rest), message, 1, static_cast<std::uint64_t>(offset + skip) + 1};
}

struct Item {
  std::size_t at;  // offset of the key
  bool has_value;
  v2::ValueSyntax value;
  std::string_view key;
};

AttrValue attr_value(const v2::Grammar& grammar, const v2::ValueSyntax& v) {
  switch (v.kind) {
    case v2::ValueSyntax::Kind::True:
      return AttrValue::boolean(true);
    case v2::ValueSyntax::Kind::False:
      return AttrValue::boolean(false);
    case v2::ValueSyntax::Kind::Number:
      return AttrValue::number(std::string(v.text));
    case v2::ValueSyntax::Kind::List:
      break;
  }
  std::vector<std::string> texts;
  grammar.each_list_element(v, [&texts](std::string_view t) { texts.emplace_back(t); });
  return AttrValue::list(std::move(texts));
}

}  // namespace

std::expected<void, SourceDiagnostic> apply_attribute_text(std::string_view text, OpCall& call) {
  v2::Grammar grammar(text);
  std::vector<Item> items;
  std::size_t p = 0;
  const v2::Res r = grammar.call_item_list(p, [&](std::string_view name, bool has_value, const v2::ValueSyntax& v) {
    items.push_back(Item{static_cast<std::size_t>(name.data() - text.data()), has_value, v, name});
  });
  if (r == v2::Res::Hard) return std::unexpected(at_offset(text, kBadSyntax, grammar.hard_pos()));
  // Items must reach the end of the text (trailing blanks aside), and every
  // item must be an attribute: the inputs of a builder op are not text.
  while (p < text.size() && is_blank(text[p])) ++p;
  std::optional<std::size_t> bad;
  for (const Item& item : items) {
    if (!item.has_value) {
      bad = item.at;
      break;
    }
  }
  if (!bad && p < text.size()) bad = p;
  if (bad) return std::unexpected(at_offset(text, kBadSyntax, *bad));

  for (const Item& item : items) {
    ParsedAttr attr{std::string(item.key), attr_value(grammar, item.value)};
    if (auto applied = v2::apply_builder_attribute(call, attr); !applied) {
      return std::unexpected(at_offset(text, applied.error(), item.at));
    }
  }
  return {};
}

}  // namespace tessary
