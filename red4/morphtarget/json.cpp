// JSON pointer lookups that never throw and never add keys, so a damaged document can only
// make a lookup fail.
#include "red4/morphtarget/json.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace tvl::red4 {

namespace {

// The array index a pointer token names: decimal digits, no leading zero unless it is "0".
std::optional<std::size_t> pointer_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // Parsing must use up the whole token, so "12x" is refused because it stops after "12", "-" has
  // no digits to read, and a number too large for size_t comes back as an error.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

// One pass from left to right, so text produced by an escape is not read again: "~01" gives "~1",
// not "/". A "~" followed by anything else is copied as it is.
std::string unescaped_token(std::string_view token) {
  std::string key;
  key.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      key += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      key += token[i];
    }
  }
  return key;
}

// Instantiated for const and mutable documents, so both lookups follow the same rules. An empty
// pointer returns the document itself.
template <typename J>
J* walk_pointer(J& document, std::string_view pointer) {
  J* current = &document;
  while (!pointer.empty()) {
    if (pointer[0] != '/') return nullptr;
    pointer.remove_prefix(1);
    // The last token has no "/" after it; the minimum turns the npos of that search into the
    // remaining length.
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    const std::string_view token = pointer.substr(0, end);
    pointer.remove_prefix(end);
    if (current->is_object()) {
      auto it = current->find(unescaped_token(token));
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      const std::optional<std::size_t> index = pointer_index(token);
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
    } else {
      return nullptr;
    }
  }
  return current;
}

}  // namespace

const Json* find_json_pointer(const Json& document, std::string_view pointer) { return walk_pointer(document, pointer); }

Json* find_json_pointer(Json& document, std::string_view pointer) { return walk_pointer(document, pointer); }

Red4Error unexpected_wolvenkit_json(std::string_view what) {
  return Red4Error::format(fmt::format("unexpected WolvenKit JSON: no {}", what));
}

}  // namespace tvl::red4
