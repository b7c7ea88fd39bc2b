// libFuzzer round trip of the TOML writer: a table made from the input (any keys, any strings
// with any code point and control character, integers, floats, booleans, arrays, sub-tables and
// arrays of tables) is written, and the text written must read back to the same values. Keys or
// strings that are not UTF-8 must be refused by the writer instead.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "core/base/text.h"
#include "core/base/toml_writer.h"
#include "core/config/toml_mapping.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace tvl;

// What the table holds, kept beside it to compare the reading with.
struct Model;
// One key with its value. kind tells which member counts: scalar, array, or tables, which holds
// exactly one model for a table and one per element for an array of tables.
struct Entry {
  enum class Kind { scalar, array, table, table_array } kind = Kind::scalar;
  std::string key;
  TomlScalar scalar;
  std::vector<TomlScalar> array;
  // Model is still incomplete here. std::vector allows that as long as the type is complete before
  // the vector's members are used.
  std::vector<Model> tables;
};
// Keys are unique within one model, because Maker drops repeats; the size check in same_table()
// relies on it.
struct Model {
  std::vector<Entry> entries;
};

// Builds the table for the writer and the model for the comparison in one pass, so both receive
// the same values.
struct Maker {
  fuzz::InputReader& input;
  // Covers keys and string values at every depth, and once false stays false. A repeated key that
  // gets dropped cannot make it wrong, since its first copy, with the same bytes, is in the table.
  bool all_utf8 = true;

  std::string text() {
    std::string made = input.text(40);
    if (!is_valid_utf8(made)) all_utf8 = false;
    return made;
  }
  TomlScalar scalar() {
    switch (input.below(4)) {
      // The conditional yields a real bool; byte() & 1 alone is an int, which the variant would
      // not store as its boolean.
      case 0: return input.byte() & 1 ? true : false;
      case 1: return input.bits<std::int64_t>();
      case 2: return input.bits<float>();
      default: return text();
    }
  }
  // A table and its model, `depth` levels of tables at most below it.
  TomlTable table(Model& model, int depth) {
    TomlTable made;
    std::set<std::string> keys;
    const std::size_t count = input.below(6);
    // No further key is started once the input is used up, whatever the count says.
    for (std::size_t i = 0; i < count && !input.empty(); ++i) {
      Entry entry;
      entry.key = text();
      // Skipped before a value is read, so the table and the model both keep the first entry. The
      // set is local to this call, so the same key may appear again in a nested table.
      if (!keys.insert(entry.key).second) continue;  // a key twice is no table
      // At depth 0 just scalars and arrays are left to choose from, which ends the recursion.
      const std::size_t kind = depth > 0 ? input.below(4) : input.below(2);
      if (kind == 0) {
        entry.scalar = scalar();
        made.set(entry.key, entry.scalar);
      } else if (kind == 1) {
        entry.kind = Entry::Kind::array;
        const std::size_t n = input.below(4);
        for (std::size_t k = 0; k < n; ++k) entry.array.push_back(scalar());
        made.set_array(entry.key, entry.array);
      } else if (kind == 2) {
        entry.kind = Entry::Kind::table;
        // The nested model is created in place first, and the recursive call fills it through the
        // reference.
        entry.tables.emplace_back();
        made.set_table(entry.key, table(entry.tables.back(), depth - 1));
      } else {
        entry.kind = Entry::Kind::table_array;
        const std::size_t n = input.below(3);
        std::vector<TomlTable> tables;
        for (std::size_t k = 0; k < n; ++k) {
          // Growing the vector may move the earlier models, but the reference from back() is used
          // just during the call below, which does not touch this vector.
          entry.tables.emplace_back();
          tables.push_back(table(entry.tables.back(), depth - 1));
        }
        // With n at 0 the key must still read back, as an empty array.
        made.set_table_array(entry.key, std::move(tables));
      }
      model.entries.push_back(std::move(entry));
    }
    return made;
  }
};

// The type is compared before the value, so an integer that reads back as a float counts as a
// difference.
bool same_scalar(const TomlScalar& want, const toml::node& got) {
  if (const bool* b = std::get_if<bool>(&want)) return got.is_boolean() && got.as_boolean()->get() == *b;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&want)) return got.is_integer() && got.as_integer()->get() == *i;
  if (const float* f = std::get_if<float>(&want)) {
    if (!got.is_floating_point()) return false;
    // toml++ holds floats as double, so the value is narrowed before it is compared with the f32
    // that was written.
    const float read = static_cast<float>(got.as_floating_point()->get());
    // Any NaN matches any other: TOML's nan carries no payload bits.
    if (std::isnan(*f)) return std::isnan(read);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    return std::memcmp(&read, f, sizeof read) == 0;
  }
  return got.is_string() && got.as_string()->get() == std::get<std::string>(want);
}

// Returns an empty string when everything matches, otherwise the first difference with its path.
// The root passes an empty where, so key b inside table a is reported as ".a.b".
std::string same_table(const Model& model, const toml::table& table, const std::string& where) {
  std::size_t written = 0;
  for (const Entry& entry : model.entries) {
    const std::string at = where + "." + entry.key;
    const toml::node* node = table.get(entry.key);
    if (!node) return at + " is missing";
    ++written;
    switch (entry.kind) {
      case Entry::Kind::scalar:
        if (!same_scalar(entry.scalar, *node)) return at + " reads another value";
        break;
      case Entry::Kind::array: {
        const toml::array* array = node->as_array();
        // as_array() gives null for another kind of node, so the pointer is tested before the
        // size.
        if (!array || array->size() != entry.array.size()) return at + " reads another array";
        for (std::size_t k = 0; k < entry.array.size(); ++k)
          if (!same_scalar(entry.array[k], *array->get(k))) return at + " reads another array element";
        break;
      }
      case Entry::Kind::table: {
        const toml::table* sub = node->as_table();
        if (!sub) return at + " is no table";
        if (std::string wrong = same_table(entry.tables.front(), *sub, at); !wrong.empty()) return wrong;
        break;
      }
      case Entry::Kind::table_array: {
        const toml::array* array = node->as_array();
        if (!array || array->size() != entry.tables.size()) return at + " reads another array of tables";
        for (std::size_t k = 0; k < entry.tables.size(); ++k) {
          const toml::table* sub = array->get(k)->as_table();
          if (!sub) return at + " holds a value that is no table";
          if (std::string wrong = same_table(entry.tables[k], *sub, at); !wrong.empty()) return wrong;
        }
        break;
      }
    }
  }
  // Each model entry was found by now and its keys are unique, so a larger table holds a key
  // nobody wrote: two entries against a table of three fails here.
  if (table.size() != written) return where + " reads keys that were not written";
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input({data, size});
  Maker maker{input};
  Model model;
  // The whole table must be made before all_utf8 is looked at; the flag is final only after this
  // call.
  const TomlTable root = maker.table(model, 3);
  const auto text = write_toml(root);
  if (!text) {
    // A refusal is right just when some text was not UTF-8, and the run then ends with nothing to
    // read back. The check after this block covers the opposite case.
    if (maker.all_utf8) fuzz::broken("toml", "valid UTF-8 refused: " + text.error());
    return 0;
  }
  if (!maker.all_utf8) fuzz::broken("toml", "text that is not UTF-8 written");
  const auto read = config::mapping::parse_document(*text);
  if (!read) fuzz::broken("toml", "written text does not read: " + read.error().message + "\n" + *text);
  // Dereferencing read here relies on broken() not returning after a failed parse.
  if (std::string wrong = same_table(model, *read, ""); !wrong.empty()) fuzz::broken("toml", wrong + "\n" + *text);
  return 0;
}
