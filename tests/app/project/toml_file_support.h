// Test support for the file formats: the test kit's temporary folder, environment override, log
// capture and program runner, and python3's tomllib as an independent reader of every TOML text we write.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A TOML document in a reader-neutral JSON form: integers as {"int": "<decimal>"}, floats
// as {"float": <IEEE-754 f64 bits>} ("nan" for any NaN), strings, booleans, arrays, tables.
inline nlohmann::json canonical_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = canonical_json(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : *array) out.push_back(canonical_json(value));
    return out;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  if (const auto* integer = node.as_integer()) return {{"int", std::to_string(integer->get())}};
  if (const auto* number = node.as_floating_point()) {
    if (std::isnan(number->get())) return {{"float", "nan"}};
    return {{"float", std::bit_cast<uint64_t>(number->get())}};
  }
  ADD_FAILURE() << "unexpected TOML value kind " << node.type();
  return nullptr;
}

inline constexpr const char* kTomllibScript = R"(import json, math, struct, sys, tomllib
def canon(v):
    if isinstance(v, bool): return v
    if isinstance(v, int): return {"int": str(v)}
    if isinstance(v, float):
        if math.isnan(v): return {"float": "nan"}
        return {"float": struct.unpack("<Q", struct.pack("<d", v))[0]}
    if isinstance(v, str): return v
    if isinstance(v, list): return [canon(x) for x in v]
    if isinstance(v, dict): return {k: canon(x) for k, x in v.items()}
    raise TypeError(type(v).__name__)
docs = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        docs.append(canon(tomllib.load(f)))
sys.stdout.write(json.dumps(docs, sort_keys=True))
)";

// python3's tomllib reads each file (one run for all of them) and finds exactly what
// toml++ finds.
inline void expect_tomllib_agrees(const std::vector<fs::path>& paths) {
  std::vector<std::string> argv = {"python3", "-c", kTomllibScript};
  for (const fs::path& path : paths) argv.push_back(path.string());
  const auto [status, out] = testkit::run_captured(argv);
  ASSERT_EQ(status, 0) << "tomllib could not read every file";
  const nlohmann::json python = nlohmann::json::parse(out);
  ASSERT_EQ(python.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const toml::table ours = toml::parse_file(paths[i].string());
    EXPECT_EQ(python[i], canonical_json(ours)) << read_text(paths[i]);
  }
}

inline void expect_tomllib_agrees(const fs::path& path) { expect_tomllib_agrees(std::vector<fs::path>{path}); }

// The same for texts: written to `folder` first.
inline void expect_tomllib_agrees_on_texts(const fs::path& folder, const std::vector<std::string>& texts) {
  std::vector<fs::path> files;
  for (size_t i = 0; i < texts.size(); ++i) {
    files.push_back(folder / ("peer_check_" + std::to_string(i) + ".toml"));
    write_text(files.back(), texts[i]);
  }
  expect_tomllib_agrees(files);
}

inline void expect_tomllib_agrees_on_text(const fs::path& folder, const std::string& text) {
  expect_tomllib_agrees_on_texts(folder, {text});
}

}  // namespace tvl::testing
