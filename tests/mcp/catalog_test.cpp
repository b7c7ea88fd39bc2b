/*
 * Pins down the tool list that tool_list() builds, as a whole and piece by piece. The golden
 * comparison catches any changed byte, while the other tests check rules such as unique names, key
 * order, paired bounds and required lists, so a failure says which rule broke. Most comparisons
 * are made on dumped text or key lists, which makes the order of keys count as well as their
 * values. This relies on Json keeping keys in insertion order.
 */
#include "mcp/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>


namespace tvl::mcp {
namespace {

namespace fs = std::filesystem;

// Built from a path fixed at compile time, so the test does not depend on the directory it is run
// from.
const fs::path kGolden = fs::path(CORVANE_SOURCE_DIR) / "tests/mcp/tool_catalog.json";

// Binary mode keeps line endings as they are, which a byte comparison needs. A file that cannot be
// opened yields an empty string, so a missing golden file shows up as a mismatch.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns a reference into the given list, so the list must outlive the result; callers keep it in
// a local variable rather than passing tool_list() directly.
const Json& find_tool(const Json& tools, std::string_view name) {
  for (const Json& tool : tools)
    if (tool["name"] == name) return tool;
  // ADD_FAILURE records the failure and carries on, because FAIL would need a function returning
  // void. The null value is static so that the returned reference stays valid.
  ADD_FAILURE() << "no tool " << name;
  static const Json kNone;
  return kNone;
}

// Keys come back in the object's own order, which lets callers compare both the set of keys and
// their sequence in one step.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The golden file was checked by hand: order, every description byte for byte, integer bounds,
// the seven empty forms. On a mismatch the actual text is written beside the build for a diff.
TEST(ToolCatalog, EqualsTheGoldenFileByteForByte) {
  // The golden file ends with a newline, which the dump itself lacks.
  const std::string actual = dump_pretty(tool_list()) + "\n";
  const std::string golden = read_text(kGolden);
  if (actual != golden) {
    const fs::path out = fs::path(CORVANE_BUILD_DIR) / "tool_catalog.actual.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the failure message points to it.
    std::ofstream(out, std::ios::binary) << actual;
    FAIL() << "tool_list() differs from " << kGolden << "; actual written to " << out;
  }
}

// Two separate calls must give the same text, so building the list may not depend on what an
// earlier call left behind.
TEST(ToolCatalog, EveryCallIsTheSame) { EXPECT_EQ(dump_compact(tool_list()), dump_compact(tool_list())); }

TEST(ToolCatalog, FiftySevenUniqueToolsFirstGetStateLastUiWait) {
  const Json tools = tool_list();
  ASSERT_TRUE(tools.is_array());
  // Fatal on purpose: front() and back() below need a list that is not empty.
  ASSERT_EQ(tools.size(), 57u);
  EXPECT_EQ(tools.front()["name"], "get_state");
  EXPECT_EQ(tools.back()["name"], "ui_wait");
  std::set<std::string> names;
  for (const Json& tool : tools) {
    EXPECT_EQ(keys_of(tool), (std::vector<std::string>{"name", "description", "inputSchema"}));
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // is caught.
    EXPECT_TRUE(names.insert(tool["name"].get<std::string>()).second) << tool["name"];
  }
}

TEST(ToolCatalog, ExactlySevenToolsCarryTheEmptyForm) {
  // These schemas leave out "required" entirely. The other tools must carry the key even when
  // nothing is required: ui_find has an empty array there.
  const std::set<std::string> empty_form = {"get_state",          "list_bodies", "list_slider_sets", "get_sliders",
                                            "reload_slider_sets", "clear_cache", "check_conflicts"};
  for (const Json& tool : tool_list()) {
    const Json& schema = tool["inputSchema"];
    const std::string name = tool["name"];
    if (empty_form.contains(name)) {
      EXPECT_EQ(dump_compact(schema), R"j({"type":"object","properties":{}})j") << name;
    } else {
      EXPECT_EQ(keys_of(schema), (std::vector<std::string>{"type", "properties", "required"})) << name;
    }
  }
}

// Property schemas use only type, enum/items/additionalProperties, the bounds in pairs and a
// description, in that order; bounds are JSON integers; every text is ASCII.
TEST(ToolCatalog, PropertySchemasFollowTheKeyOrderAndKinds) {
  const std::vector<std::string> order = {"type",     "enum",     "items",    "additionalProperties", "minimum",
                                          "maximum",  "minItems", "maxItems", "description"};
  // A failed ASSERT leaves just this lambda, so the remaining properties are still checked.
  auto check_schema = [&](const Json& schema, const std::string& where) {
    ASSERT_TRUE(schema.is_object()) << where;
    // Ranks may not go down from key to key. For type, minimum, maximum, description they run 0,
    // 4, 5, 8 and pass; a type after a description would drop from 8 to 0 and fail. Keys may be
    // absent, so the empty schema {} passes too.
    size_t last = 0;
    for (const std::string& key : keys_of(schema)) {
      const auto at = std::find(order.begin(), order.end(), key);
      ASSERT_NE(at, order.end()) << where << " has " << key;
      const size_t rank = static_cast<size_t>(at - order.begin());
      EXPECT_GE(rank, last) << where << ": " << key << " out of order";
      last = rank;
    }
    for (const char* bound : {"minimum", "maximum", "minItems", "maxItems"}) {
      if (schema.contains(bound)) {
        EXPECT_TRUE(schema[bound].is_number_integer()) << where << " " << bound;
      }
    }
    // Equality of the two lookups accepts both bounds or neither, and rejects a lone one.
    EXPECT_EQ(schema.contains("minimum"), schema.contains("maximum")) << where;
    EXPECT_EQ(schema.contains("minItems"), schema.contains("maxItems")) << where;
  };
  for (const Json& tool : tool_list()) {
    const std::string name = tool["name"];
    const std::string text = dump_compact(tool);
    // The cast matters where char is signed: a byte above 0x7F would be negative there and would
    // pass the comparison.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << name;
    for (const auto& [property, schema] : tool["inputSchema"]["properties"].items()) {
      const std::string where = name + "." + property;
      check_schema(schema, where);
      // Nested schemas follow the same rules, one level down. The "[]" and "{}" suffixes tell in a
      // failure message whether the element or the map value was at fault.
      if (schema.contains("items")) check_schema(schema["items"], where + "[]");
      if (schema.contains("additionalProperties")) check_schema(schema["additionalProperties"], where + "{}");
    }
  }
}

TEST(ToolCatalog, NotableSchemas) {
  const Json tools = tool_list();
  struct Case {
    std::string_view tool;
    std::string_view property;
    std::string_view schema;
  };
  // The raw strings use the delimiter j because some descriptions end in a parenthesis followed by
  // a quote, which would close a plain raw string early. The cases include near twins that must
  // stay different: ui_click lists the allowed modifiers, while ui_drag takes any strings. The
  // empty schema of ui_set_value puts no limit on the value's type.
  const Case cases[] = {
      {"set_include", "group", R"j({"type":"string"})j"},
      {"list_garments", "group",
       R"j({"type":"string","description":"female_v or male_v (default: the loaded body's group)"})j"},
      {"set_sliders", "values",
       R"j({"type":"object","additionalProperties":{"type":"number"},"description":"Slider id to value"})j"},
      {"set_view", "target", R"j({"type":"array","items":{"type":"number"},"minItems":3,"maxItems":3})j"},
      {"set_view", "tab",
       R"j({"type":"string","enum":["body","wardrobe","physics","inspector"],)j"
       R"j("description":"the right panel's tab (\"sliders\" still names the Body tab)"})j"},
      {"set_inspector", "pick", R"j({"type":"array","items":{"type":"integer"},"minItems":2,"maxItems":2})j"},
      {"get_log", "lines", R"j({"type":"integer","minimum":1,"maximum":500})j"},
      {"ui_click", "modifiers", R"j({"type":"array","items":{"type":"string","enum":["ctrl","shift","alt"]}})j"},
      {"ui_drag", "modifiers", R"j({"type":"array","items":{"type":"string"}})j"},
      {"ui_drag", "frames", R"j({"type":"integer","minimum":1,"maximum":240})j"},
      {"ui_scroll", "window", R"j({"type":"string","enum":["main"]})j"},
      {"ui_set_value", "value", R"j({})j"},
      {"export_body", "format",
       R"j({"type":"string","enum":["mesh","glb"],"description":"Default: by the path's extension"})j"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump_compact(find_tool(tools, c.tool)["inputSchema"]["properties"][std::string(c.property)]), c.schema)
        << c.tool << "." << c.property;

  EXPECT_EQ(dump_compact(find_tool(tools, "ui_drag")["inputSchema"]["required"]), R"j(["from","to"])j");
  EXPECT_EQ(dump_compact(find_tool(tools, "ui_find")["inputSchema"]["required"]), "[]");
  // Lengths are in bytes and guard the long descriptions against a lost or doubled piece of text
  // without repeating them here.
  EXPECT_EQ(find_tool(tools, "export_body")["description"].get<std::string>().size(), 978u);
  EXPECT_EQ(find_tool(tools, "deploy")["description"].get<std::string>().size(), 676u);
  EXPECT_EQ(find_tool(tools, "check_updates")["description"].get<std::string>().size(), 558u);
  // The GUI toolkit is named where the descriptions speak of it.
  EXPECT_NE(find_tool(tools, "ui_wait")["description"].get<std::string>().find("; ImGui's wheel smoothing"),
            std::string::npos);
}

TEST(ToolCatalog, InputSchemaKeepsTheOrderAndAlwaysHasRequired) {
  // "z" goes in before "a" so that sorted keys would fail the comparison. The second check shows
  // that no properties still gives "required":[], unlike the form of the seven tools above, which
  // has no such key.
  Json properties = Json::object();
  properties["z"] = Json{{"type", "string"}};
  properties["a"] = Json::object();
  EXPECT_EQ(dump_compact(input_schema(properties, {"z", "a"})),
            R"({"type":"object","properties":{"z":{"type":"string"},"a":{}},"required":["z","a"]})");
  EXPECT_EQ(dump_compact(input_schema(Json::object(), {})), R"({"type":"object","properties":{},"required":[]})");
}

}  // namespace
}  // namespace tvl::mcp
