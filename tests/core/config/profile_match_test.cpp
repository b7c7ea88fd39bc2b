// Profile matching by depot path, file names joined with the set's folder, and the amount of
// an effect slider.
#include "core/config/profile_match.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace tvl::config {
namespace {

// Written in lower case with backslashes, the form normalising produces, so querying it unchanged
// tests plain equality and the slash-and-capitals spelling tests the folding.
constexpr const char* kFemale = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

Profile profile(std::string name, std::vector<std::string> depot_paths) {
  Profile p;
  p.name = std::move(name);
  p.depot_paths = std::move(depot_paths);
  return p;
}

// The result is an index into config.profile, and the first matching profile wins: kFemale is in
// profiles 1 and 2, and 1 is expected. Profile 1 lists "x" before it, so a match may come from a
// later path of a profile.
TEST(ProfileMatching, ComparesNormalisedPaths) {
  SliderConfig config;
  config.profile = {profile("other", {"base\\other.mesh"}), profile("female", {"x", kFemale}),
                    profile("female again", {kFemale}), profile("umlaut", {"base\\\xc3\x84rm.mesh"})};
  struct Case {
    const char* query;
    std::optional<size_t> found;
  };
  const Case cases[] = {
      {kFemale, 1},
      {"BASE/Characters/common/player_base_bodies/PLAYER_FEMALE_AVERAGE/t0_000_pwa_base__full.MESH", 1},
      {"\\base\\other.mesh", std::nullopt},    // a leading separator is kept
      {"base\\\\other.mesh", std::nullopt},    // so are doubled ones
      {"base\\\xc3\xa4rm.mesh", 3},           // lower-case letters outside ASCII match
      {"base/\xc3\x84RM.MESH", 3},
      {"base\\nothing.mesh", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_profile_for_depot_path(config, c.query), c.found) << c.query;
  EXPECT_TRUE(profile_matches_depot_path(config.profile[0], "Base/Other.mesh"));
  // The space and the closing separator survive, so normalising changes case and slashes without
  // trimming.
  EXPECT_EQ(normalize_profile_path("A/B\\\xc4\xb0 /"), "a\\b\\i\xcc\x87 \\");  // İ lower-cases to two code points
}

// An empty folder leaves the name as it is, backslashes in the name become separators, and a
// trailing slash on the folder adds no second one.
TEST(ProfileMatching, RelativePathsStayInsideTheFolder) {
  SliderConfig config;
  EXPECT_EQ(slider_set_relative_path(config, "chest.tvld"), std::filesystem::path("chest.tvld"));
  config.folder = "sets/mine";
  EXPECT_EQ(slider_set_relative_path(config, "deltas\\chest.tvld"), std::filesystem::path("sets/mine/deltas/chest.tvld"));
  config.folder = "sets/mine/";
  EXPECT_EQ(slider_set_relative_path(config, "a/b.tvld"), std::filesystem::path("sets/mine/a/b.tvld"));
  // A parent step, a rooted path, a drive letter and an empty name each give an empty path, which
  // is how a caller sees the refusal.
  for (const char* escaping : {"..\\secret", "/etc/passwd", "\\x", "C:\\x", ""})
    EXPECT_EQ(slider_set_relative_path(config, escaping), std::filesystem::path()) << escaping;
}

// The amount is a slider's value minus its rest. Two sliders share nipple_size, and the later one
// decides, so the 0.9 default of "first" must not show up in any result.
TEST(EffectAmount, LastSliderWithTheEffectCounts) {
  Profile p;
  Slider first;
  first.id = "first";
  first.effect = Effect::nipple_size;
  first.default_value = 0.9f;
  Slider size;
  size.id = "size";
  size.effect = Effect::nipple_size;
  size.default_value = 0.5f;
  size.rest = 0.0f;
  Slider protrusion;
  protrusion.id = "protrusion";
  protrusion.effect = Effect::nipple_protrusion;
  protrusion.min = -1.0f;
  // No default is set here, so the expected 0.5 comes from 0 - (-0.5).
  protrusion.rest = -0.5f;
  p.slider = {first, size, protrusion};

  std::unordered_map<std::string, float> values;
  EXPECT_EQ(effect_amount(p, values, Effect::nipple_size), 0.5f);     // default - rest
  EXPECT_EQ(effect_amount(p, values, Effect::nipple_protrusion), 0.5f);
  values["size"] = 0.2f;
  // A value for the overruled slider has no influence: the result stays 0.2 - 0.0.
  values["first"] = 1.0f;
  EXPECT_EQ(effect_amount(p, values, Effect::nipple_size), 0.2f);
  // NaN counts as no value, so the amount falls back to the default, 0.5 - 0.0.
  values["size"] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(effect_amount(p, values, Effect::nipple_size), 0.5f);
  // The values may come in an ordered map as well as an unordered one.
  std::map<std::string, float> ordered{{"protrusion", 0.0f}};
  EXPECT_EQ(effect_amount(p, ordered, Effect::nipple_protrusion), 0.5f);
  // With no slider carrying the effect the amount is zero.
  EXPECT_EQ(effect_amount(Profile{}, ordered, Effect::nipple_size), 0.0f);
}

}  // namespace
}  // namespace tvl::config
