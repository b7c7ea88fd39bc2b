// Byte-exact TOML text: plain lines, then sections in field order, sub-tables after their
// parent; numbers through the shared shortest-form helper.
#include "core/base/toml_writer.h"

#include <cassert>
#include <cmath>

#include <fmt/format.h>

#include "core/base/number_text.h"
#include "core/base/text.h"

namespace tvl {

namespace {

constexpr std::string_view kInvalidUtf8 = "text contains invalid UTF-8 characters";
constexpr std::string_view kArrayIndent = "    ";

bool is_bare_key(std::string_view key) {
  // An empty key is legal in TOML only in quotes, so it must not pass as bare.
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Control characters TOML strings may not hold as they are (tab included, for readability).
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

// Entries are appended without a search for an equal key. The caller must add each key once,
// because TOML does not allow a key to be defined twice.
void TomlTable::set(std::string key, TomlScalar value) {
  entries_.push_back(Entry{std::move(key), Kind::scalar, std::move(value), {}, {}});
}

void TomlTable::set_array(std::string key, std::vector<TomlScalar> values) {
  entries_.push_back(Entry{std::move(key), Kind::array, {}, std::move(values), {}});
}

void TomlTable::set_table(std::string key, TomlTable table) {
  // A sub-table is stored as a list of exactly one, which write_sections relies on. It is moved in
  // with push_back because an initializer list would copy the whole tree.
  std::vector<TomlTable> one;
  one.push_back(std::move(table));
  entries_.push_back(Entry{std::move(key), Kind::table, {}, {}, std::move(one)});
}

void TomlTable::set_table_array(std::string key, std::vector<TomlTable> tables) {
  entries_.push_back(Entry{std::move(key), Kind::table_array, {}, {}, std::move(tables)});
}

// An empty table array counts here and a non-empty one in has_sections, so each array falls under
// just one of the two. These tests must match what write_plain_lines and write_sections print, or
// a header could go missing.
bool TomlTable::has_plain_lines() const {
  for (const Entry& entry : entries_) {
    if (entry.kind == Kind::scalar || entry.kind == Kind::array) return true;
    if (entry.kind == Kind::table_array && entry.tables.empty()) return true;
  }
  return false;
}

bool TomlTable::has_sections() const {
  for (const Entry& entry : entries_) {
    if (entry.kind == Kind::table) return true;
    if (entry.kind == Kind::table_array && !entry.tables.empty()) return true;
  }
  return false;
}

std::string toml_float_text(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = f32_text(value);
  // Without a fraction, TOML would read the value back as an integer: 1 must be written as 1.0.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Three outcomes: it's needs no escape and becomes "it's"; C:\mods becomes the literal 'C:\mods';
// a text with both a backslash and a single quote goes to quote_escaped, as a literal string
// cannot contain its own delimiter.
std::string toml_string_text(std::string_view text) {
  bool needs_escape = false;
  bool literal_ok = true;
  for (const char c : text) {
    if (c == '"' || c == '\\') needs_escape = true;
    if (is_control(c)) {
      // a basic string with escapes: neither a plain nor a literal string may hold one
      needs_escape = true;
      literal_ok = false;
    }
    if (c == '\'') literal_ok = false;
  }
  if (!needs_escape) return fmt::format("\"{}\"", text);
  // Depot paths and Windows paths read best as literal strings: no doubled backslashes.
  if (literal_ok) return fmt::format("'{}'", text);
  return quote_escaped(text, QuoteStyle::Toml);
}

std::string toml_key_text(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : toml_string_text(key);
}

// Walks a table tree and appends its text; remembers the first invalid UTF-8 text it meets.
class TomlTextWriter {
 public:
  // The root's plain lines must come first, since TOML assigns each line after a header to that
  // header's table. The finished text is moved out, so a writer serves for one call only.
  std::expected<std::string, std::string> write(const TomlTable& root) {
    write_plain_lines(root);
    write_sections(root, "");
    if (invalid_utf8_) return std::unexpected(std::string(kInvalidUtf8));
    return std::move(out_);
  }

 private:
  // Bad text does not stop the walk. An empty string takes its place to keep the callers simple,
  // and the flag makes write() drop the whole output at the end.
  std::string checked_string(std::string_view text) {
    if (!is_valid_utf8(text)) {
      invalid_utf8_ = true;
      return "\"\"";
    }
    return toml_string_text(text);
  }

  std::string checked_key(std::string_view key) {
    if (!is_valid_utf8(key)) {
      invalid_utf8_ = true;
      return "\"\"";
    }
    return toml_key_text(key);
  }

  std::string scalar_text(const TomlScalar& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    if (const int64_t* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
    if (const float* number = std::get_if<float>(&value)) return toml_float_text(*number);
    return checked_string(std::get<std::string>(value));
  }

  void write_plain_lines(const TomlTable& table) {
    for (const TomlTable::Entry& entry : table.entries_) {
      switch (entry.kind) {
        case TomlTable::Kind::scalar:
          out_ += fmt::format("{} = {}\n", checked_key(entry.key), scalar_text(entry.scalar));
          break;
        case TomlTable::Kind::array:
          write_array_line(entry.key, entry.array);
          break;
        case TomlTable::Kind::table_array:
          // A non-empty table array is skipped here because write_sections prints it as [[path]]
          // sections.
          if (entry.tables.empty()) out_ += fmt::format("{} = []\n", checked_key(entry.key));
          break;
        case TomlTable::Kind::table:
          break;
      }
    }
  }

  void write_array_line(std::string_view key, const std::vector<TomlScalar>& values) {
    out_ += checked_key(key);
    // Arrays of zero or one value stay on one line, as `k = []` or `k = [1]`; from two values on,
    // each gets its own line with a trailing comma, which TOML allows in arrays.
    if (values.size() < 2) {
      out_ += values.empty() ? " = []\n" : fmt::format(" = [{}]\n", scalar_text(values.front()));
      return;
    }
    out_ += " = [\n";
    for (const TomlScalar& value : values) out_ += fmt::format("{}{},\n", kArrayIndent, scalar_text(value));
    out_ += "]\n";
  }

  void start_section(std::string_view header) {
    // The blank line goes before a header and not after a section, so the text neither starts nor
    // ends with one.
    if (!out_.empty()) out_ += '\n';
    out_ += header;
    out_ += '\n';
  }

  // Goes depth first, so a table's sub-tables follow it before its next sibling. `path` holds the
  // parent's keys, already quoted where needed, and is empty only for the root, because even an
  // empty key is written as "".
  void write_sections(const TomlTable& table, const std::string& path) {
    for (const TomlTable::Entry& entry : table.entries_) {
      if (entry.kind != TomlTable::Kind::table && entry.kind != TomlTable::Kind::table_array) continue;
      // Each key is quoted on its own before joining: key `a.b` under `x` gives x."a.b", which
      // keeps its dot from reading as a path separator.
      const std::string child_path = path.empty() ? checked_key(entry.key) : path + "." + checked_key(entry.key);
      if (entry.kind == TomlTable::Kind::table) {
        assert(entry.tables.size() == 1);
        const TomlTable& child = entry.tables.front();
        // A table with only sub-tables is implied by their headers.
        if (child.has_plain_lines() || !child.has_sections()) {
          // A table with neither lines nor sub-tables also gets its header, as nothing else in the
          // text would show that it exists. For a table `a` that holds only `b`, just [a.b] is
          // written.
          start_section("[" + child_path + "]");
          write_plain_lines(child);
        }
        write_sections(child, child_path);
        continue;
      }
      for (const TomlTable& element : entry.tables) {
        // Written even for an empty element, since each [[path]] header is what creates an
        // element. Sub-tables must follow at once, because TOML attaches [path.sub] to the latest
        // element.
        start_section("[[" + child_path + "]]");
        write_plain_lines(element);
        write_sections(element, child_path);
      }
    }
  }

  std::string out_;
  bool invalid_utf8_ = false;
};

std::expected<std::string, std::string> write_toml(const TomlTable& root) { return TomlTextWriter().write(root); }

}  // namespace tvl
