/*
 * Pins down the depot paths of the feminine body mesh and its two variants, and which paths count
 * as one of them. The first test checks the built-in list against full literals. The second feeds
 * path spellings to both lookup functions, which must agree.
 */
#include "red4/morphtarget/paths.h"

#include <gtest/gtest.h>

namespace tvl::red4 {
namespace {

// Spelled out in full instead of built from FEMININE_BODY_STEM, so a changed constant shows up as
// a mismatch.
const std::string kFeminine =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
const std::string kSmall =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_small.mesh";
const std::string kBig =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh";

TEST(MorphtargetPaths, FeminineBodyAndItsVariants) {
  const BodyVariants feminine = feminine_body_variants();
  // The stem is the base path without ".mesh": 90 - 5 = 85 characters.
  EXPECT_EQ(FEMININE_BODY_STEM.size(), 85u);
  EXPECT_EQ(feminine.base, kFeminine);
  EXPECT_EQ(body_variant_paths(feminine), (std::vector<std::string_view>{kFeminine, kSmall, kBig}));
  ASSERT_EQ(feminine.variants.size(), 2u);
  EXPECT_EQ(feminine.variants[0].name, "breast_small");
  EXPECT_EQ(feminine.variants[1].name, "breast_big");

  const std::string_view names[] = {"breast_big"};
  EXPECT_EQ(collect_body_variants(names), (std::vector<BodyVariant>{{kBig, "breast_big"}}));
}

// Letter case, slash direction and leading separators do not matter, but the whole path must
// match. A bare stem, an added suffix or a further path segment is refused.
TEST(MorphtargetPaths, WhichPathsBelongToTheFeminineBody) {
  struct Case {
    std::string path;
    bool feminine;
  } cases[] = {
      {kFeminine, true},
      {kSmall, true},
      {"BASE/CHARACTERS/COMMON/PLAYER_BASE_BODIES/PLAYER_FEMALE_AVERAGE/T0_000_PWA_BASE__FULL_BREAST_BIG.MESH", true},
      {"\\" + kBig, true},
      {"//" + kSmall, true},
      {"base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh", false},
      {"base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh", false},
      {std::string(FEMININE_BODY_STEM), false},
      {kFeminine + ".bak", false},
      {kFeminine + "\\x.mesh", false},
  };
  const BodyVariants feminine = feminine_body_variants();
  for (const Case& c : cases) {
    EXPECT_EQ(body_variants_contain(feminine, c.path), c.feminine) << c.path;
    const std::optional<BodyVariants> found = body_variants_of(c.path);
    EXPECT_EQ(found.has_value(), c.feminine) << c.path;
    if (found) {
      EXPECT_EQ(*found, feminine);
    }
  }
}

}  // namespace
}  // namespace tvl::red4
