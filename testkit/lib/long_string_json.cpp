// Long plain strings lifted out of JSON text and documents: the JSON library scans a string
// one byte at a time (a UTF-8 check and an escape test per byte, a push_back each), which is
// most of the time the test tools spend on a resource of a few megabytes of Base64. A string
// of printable ASCII without quote or backslash reads and writes as its bytes, so it can be
// stood in for by a short placeholder and spliced back in one copy.
#include "testkit/lib/long_string_json.h"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tvl::testkit {

namespace {

// Strings shorter than this go through the library: the lifting pays only for long ones.
constexpr std::size_t kLiftedMinimum = 256;
// A placeholder's value starts with U+0001, which the text can only hold as the escape \u0001:
// text that holds that escape anywhere is parsed by the library alone, so no real string can
// be taken for a placeholder.
constexpr char kMark = '\x01';
constexpr std::string_view kMarkEscape = "\\u0001";

// Printable ASCII without '"' and '\\': the library reads and writes such a string unchanged.
bool plain_string(std::string_view text) {
  bool plain = true;
  for (const char c : text) plain &= c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
  return plain;
}

std::string placeholder(std::size_t index) { return fmt::format("{}{}", kMark, index); }

// The index of a placeholder value, or -1 for any other string.
long placeholder_index(const std::string& value) {
  if (value.size() < 2 || value.front() != kMark) return -1;
  long index = 0;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return -1;
    index = index * 10 + (value[i] - '0');
  }
  return index;
}

// Puts the lifted strings back in place of their placeholders (values only: keys are never lifted).
void put_back(Json& value, std::vector<std::string_view>& lifted) {
  if (value.is_string()) {
    const long index = placeholder_index(value.get_ref<const std::string&>());
    if (index >= 0 && static_cast<std::size_t>(index) < lifted.size())
      value.get_ref<std::string&>().assign(lifted[static_cast<std::size_t>(index)]);
  } else if (value.is_object()) {
    for (auto& item : value.items()) put_back(item.value(), lifted);
  } else if (value.is_array()) {
    for (Json& element : value) put_back(element, lifted);
  }
}

// A copy of `value` with each long plain string value replaced by a placeholder and listed in
// `lifted` in document order (the order a dump writes them); nothing when a string or key of the
// document already starts with the placeholder mark.
std::optional<Json> skeleton(const Json& value, std::vector<const std::string*>& lifted) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.empty() && text.front() == kMark) return std::nullopt;
    if (text.size() < kLiftedMinimum || !plain_string(text)) return value;
    lifted.push_back(&text);
    return Json(placeholder(lifted.size() - 1));
  }
  if (value.is_object()) {
    Json copy = Json::object();
    for (const auto& item : value.items()) {
      if (!item.key().empty() && item.key().front() == kMark) return std::nullopt;
      auto inner = skeleton(item.value(), lifted);
      if (!inner) return std::nullopt;
      copy.emplace(item.key(), std::move(*inner));
    }
    return copy;
  }
  if (value.is_array()) {
    Json copy = Json::array();
    copy.get_ref<Json::array_t&>().reserve(value.size());
    for (const Json& element : value) {
      auto inner = skeleton(element, lifted);
      if (!inner) return std::nullopt;
      copy.push_back(std::move(*inner));
    }
    return copy;
  }
  return value;
}

}  // namespace

Json parse_json_fast(std::string_view text) {
  if (text.find(kMarkEscape) != std::string_view::npos) return Json::parse(text);
  // copy the text with every long plain string value replaced by the escaped placeholder
  std::string small;
  std::vector<std::string_view> lifted;
  std::size_t copied = 0, at = 0;
  while (true) {
    const void* quote = std::memchr(text.data() + at, '"', text.size() - at);
    if (quote == nullptr) break;
    const std::size_t open = static_cast<const char*>(quote) - text.data();
    // the string's end: the next quote not escaped by a backslash
    std::size_t close = open + 1;
    bool escaped = false;
    while (true) {
      const void* next = std::memchr(text.data() + close, '"', text.size() - close);
      if (next == nullptr) return Json::parse(text);  // unterminated: the library says where
      const std::size_t end = static_cast<const char*>(next) - text.data();
      const void* backslash = std::memchr(text.data() + close, '\\', end - close);
      if (backslash == nullptr) {
        close = end;
        break;
      }
      escaped = true;
      close = static_cast<const char*>(backslash) - text.data() + 2;  // past the escaped character
      if (close > text.size()) return Json::parse(text);
    }
    at = close + 1;
    const std::string_view content = text.substr(open + 1, close - open - 1);
    if (escaped || content.size() < kLiftedMinimum || !plain_string(content)) continue;
    // a key keeps its text: only values are put back
    std::size_t after = at;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\n' || text[after] == '\r' || text[after] == '\t'))
      ++after;
    if (after < text.size() && text[after] == ':') continue;
    small.append(text.substr(copied, open + 1 - copied));
    small.append(kMarkEscape);
    small.append(std::to_string(lifted.size()));
    small.push_back('"');
    copied = at;
    lifted.push_back(content);
  }
  if (lifted.empty()) return Json::parse(text);
  small.append(text.substr(copied));
  Json document;
  try {
    document = Json::parse(small);
  } catch (const Json::exception&) {
    return Json::parse(text);  // the error as the library reports it for the whole text
  }
  put_back(document, lifted);
  return document;
}

std::string dump_json_fast(const Json& document, int indent, std::string_view prefix) {
  const auto dump = [indent](const Json& value) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  };
  std::vector<const std::string*> lifted;
  const std::optional<Json> small_document = skeleton(document, lifted);
  if (!small_document || lifted.empty()) return std::string(prefix).append(dump(document));
  const std::string small = dump(*small_document);
  // splice: each placeholder appears once, in the order skeleton took them
  std::size_t total = prefix.size() + small.size();
  for (const std::string* text : lifted) total += text->size();
  std::string out;
  out.reserve(total);
  out.append(prefix);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < lifted.size(); ++i) {
    const std::string needle = fmt::format("\"{}{}\"", kMarkEscape, i);
    const std::size_t found = small.find(needle, copied);
    out.append(small, copied, found + 1 - copied);
    out.append(*lifted[i]);
    copied = found + needle.size() - 1;
  }
  out.append(small, copied);
  return out;
}

}  // namespace tvl::testkit
