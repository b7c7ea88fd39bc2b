/*
 * Pins how the settings held in an App are shown as JSON: the exact keys and their order, null for
 * optional texts that are not set, and no trace of the token. Each test builds its own App,
 * changes its settings and converts it again, so no state passes between tests. The last test
 * covers the text given for an unchecked, a valid and a refused path check.
 */
#include "app/kit/settings/settings_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/base/app.h"

namespace tvl::app::settings::settings_json_test {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Collects the keys in iteration order, so comparing the result with a list checks their order as
// well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(SettingsJson, TheDefaultsInKeyOrderWithoutTheToken) {
  App app;
  app.settings.mcp_token = std::string(kToken);
  const Json json = settings_json(app);
  EXPECT_EQ(keys_of(json),
            (std::vector<std::string>{"ui_scale", "reduce_motion", "colorblind", "high_contrast", "debug_logging",
                                      "on_start", "sync_body", "blur_intimate", "garment_color", "mcp_on_start",
                                      "mcp_port", "last_body", "last_project", "check_updates_on_start",
                                      "update_skip_version", "imported_bodies", "imported_garments"}));
  // The port is unset in the record, yet a number is shown; the unset values below become null
  // instead.
  EXPECT_EQ(json["mcp_port"], 47823) << "no port stored";
  EXPECT_EQ(json["garment_color"], "#a8293d");
  EXPECT_TRUE(json["last_body"].is_null());
  EXPECT_TRUE(json["last_project"].is_null());
  EXPECT_TRUE(json["update_skip_version"].is_null());
  // Searching the whole dump finds the token under any key.
  EXPECT_EQ(dump_compact(json).find(kToken), std::string::npos);
}

TEST(SettingsJson, StoredValues) {
  App app;
  Settings& s = app.settings;
  s.ui_scale = 1.5f;
  // Each channel becomes two lower-case hex digits, so 10 is padded to 0a and the colour reads
  // #000aff.
  s.garment_color = {0, 10, 255};
  s.mcp_port = 50000;
  s.on_start = "Something else";
  s.last_body = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
  s.last_project = "/home/someone/my body.corv";
  s.update_skip_version = "0.3.0";
  s.imported_bodies.resize(3);
  s.imported_garments = {{"Coats", "/a.archive", "/x"}, {"Coats", "/b.archive", "/y"}};
  const Json json = settings_json(app);
  EXPECT_EQ(json["ui_scale"], 1.5);
  EXPECT_EQ(json["garment_color"], "#000aff");
  EXPECT_EQ(json["mcp_port"], 50000);
  EXPECT_EQ(json["on_start"], "Something else") << "as stored";
  EXPECT_EQ(json["last_body"], *s.last_body);
  EXPECT_EQ(json["last_project"], "/home/someone/my body.corv");
  EXPECT_EQ(json["update_skip_version"], "0.3.0");
  EXPECT_EQ(json["imported_bodies"], 3);
  EXPECT_EQ(json["imported_garments"], Json::parse(R"(["Coats", "Coats"])"));

  // JSON has no NaN, so the converted value itself has to be null.
  s.ui_scale = std::nanf("");
  EXPECT_TRUE(settings_json(app)["ui_scale"].is_null());
}

TEST(PathCheckText, EachState) {
  EXPECT_EQ(path_check_text(PathCheck::unchecked()), "empty");
  EXPECT_EQ(path_check_text(PathCheck::valid()), "valid");
  EXPECT_EQ(path_check_text(PathCheck::refused("not found: /x is not a Cyberpunk 2077 install")),
            "invalid: not found: /x is not a Cyberpunk 2077 install");
}

}  // namespace
}  // namespace tvl::app::settings::settings_json_test
