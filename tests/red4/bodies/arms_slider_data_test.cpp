// Slider sets fitted to a body with joined arms or without, and the split of a joined mesh's
// positions back into body and arms.
#include "red4/bodies/arms_slider_data.h"

#include <gtest/gtest.h>

namespace tvl::red4 {
namespace arms_slider_data_test {

using config::Op;

// The trim judges an op with a region by whether that region survives, and an op without one by
// its submesh number, so tests choose the case by passing or omitting the region.
Op transform_on(std::uint32_t submesh, std::optional<std::string> region = std::nullopt) {
  config::TransformOp op;
  op.submesh = submesh;
  op.region = std::move(region);
  return {op};
}
// A delta op gets only a submesh here, so the trim has just that number to decide by.
Op delta_on(std::uint32_t submesh) {
  config::DeltaOp op;
  op.submesh = submesh;
  return {op};
}
// Builds a slider with a single keyframe at 1.0. With moves_fixed set, the trim drops the whole
// slider whatever its ops touch.
config::Slider slider(std::string id, std::vector<Op> ops, bool moves_fixed = false) {
  config::Slider s;
  s.id = std::move(id);
  s.moves_fixed = moves_fixed;
  s.key = {config::Keyframe{1.0f, std::nullopt, std::move(ops)}};
  return s;
}
config::Region region(std::string id, std::uint32_t submesh) {
  config::Region r;
  r.id = std::move(id);
  r.submesh = submesh;
  return r;
}
// A set of two profiles; the second is the one adapted, the first must never change.
config::SliderConfig set_of(config::Profile profile) {
  config::SliderConfig set;
  config::Profile other;
  other.name = "other";
  other.vertex_counts = {9, 9, 9};
  // Three counts, a delta on submesh 5 and a moves_fixed slider are all things a trim to two
  // submeshes would remove, so a function working on the wrong profile shows up at once.
  other.slider = {slider("other", {delta_on(5)}, true)};
  set.profile = {other, std::move(profile)};
  return set;
}
// A body of two submeshes joined with two arm submeshes (3 and 2 vertices).
ArmJoin two_part_join() {
  ArmJoin join;
  // Only the vertex counts 4, 5, 3 and 2 matter here, so the positions stay zero and the index
  // lists empty.
  join.submeshes = {{"torso", std::vector<glm::vec3>(4), {}}, {"legs", std::vector<glm::vec3>(5), {}},
                    {"arms a", std::vector<glm::vec3>(3), {}}, {"arms b", std::vector<glm::vec3>(2), {}}};
  // One offset list for each arm submesh, as long as its vertex list; the body submeshes have
  // none.
  join.offsets = {std::vector<glm::vec3>(3), std::vector<glm::vec3>(2)};
  // Counts before index 2 are the body's. They must equal a profile's counts exactly before the
  // arms are added.
  join.first_arm_submesh = 2;
  return join;
}

TEST(ExtendMorphSetWithArms, ArmsJoinAsFixedSubmeshesOnlyWhenTheCountsAreTheBodys) {
  // In the widened case the arm submeshes 2 and 3 are appended after the profile's own fixed
  // submesh 1, giving 1, 2, 3.
  const struct {
    std::string rule;
    std::vector<std::uint32_t> counts, fixed;
    std::vector<std::uint32_t> want_counts, want_fixed;
  } cases[] = {
      {"no counts: unchanged", {}, {1}, {}, {1}},
      {"counts of body and arms already: unchanged", {4, 5, 3, 2}, {}, {4, 5, 3, 2}, {}},
      {"one count short: unchanged", {4}, {}, {4}, {}},
      {"as many counts, not the body's: unchanged, so the compile refuses them", {5, 6}, {}, {5, 6}, {}},
      {"the body's counts: widened, own fixed submeshes first", {4, 5}, {1}, {4, 5, 3, 2}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    config::Profile profile;
    profile.vertex_counts = c.counts;
    profile.fixed_submeshes = c.fixed;
    const config::SliderConfig set = set_of(profile);
    // The input is compared with this copy afterwards, because the extended set must be a new
    // value and the caller's set must stay as it was.
    const config::SliderConfig copy = set;
    const config::SliderConfig extended = extend_morph_set_with_arms(set, 1, two_part_join());
    EXPECT_EQ(set, copy) << c.rule;
    EXPECT_EQ(extended.profile[0], set.profile[0]) << c.rule;
    EXPECT_EQ(extended.profile[1].vertex_counts, c.want_counts) << c.rule;
    EXPECT_EQ(extended.profile[1].fixed_submeshes, c.want_fixed) << c.rule;
  }
}

TEST(TrimMorphSetToSubmeshes, EverythingBeyondTheLimitGoesInTheGivenOrder) {
  config::Profile profile;
  profile.vertex_counts = {4, 5, 3, 2};
  // Out of order on purpose: entries are filtered, not sorted, and only 0 is below the limit of 2.
  profile.fixed_submeshes = {3, 0, 2};
  profile.region = {region("chest", 0), region("arm", 2), region("hand", 3), region("hips", 1)};
  profile.slider = {
      slider("chest", {transform_on(0, "chest"), transform_on(0, "arm"), transform_on(5, "hips"), transform_on(2),
                       delta_on(1), delta_on(2), transform_on(1, "hand")}),
      slider("arms", {transform_on(2, "arm")}, true),
      slider("hips", {transform_on(1)}),
  };
  const config::SliderConfig set = set_of(profile);
  const config::SliderConfig copy = set;
  // Of the seven chest ops three stay. The op on submesh 0 naming arm goes because that region is
  // on submesh 2, while the one on submesh 5 naming hips stays because hips is on submesh 1. The
  // arms slider goes whole.
  const config::SliderConfig trimmed = trim_morph_set_to_submeshes(set, 1, 2);
  EXPECT_EQ(set, copy);
  EXPECT_EQ(trimmed.profile[0], set.profile[0]);

  config::Profile want = profile;
  want.vertex_counts = {4, 5};
  want.fixed_submeshes = {0};
  want.region = {region("chest", 0), region("hips", 1)};
  // an op naming a kept region stays whatever its own submesh number
  want.slider = {slider("chest", {transform_on(0, "chest"), transform_on(5, "hips"), delta_on(1)}),
                 slider("hips", {transform_on(1)})};
  EXPECT_EQ(trimmed.profile[1], want);
}

TEST(TrimMorphSetToSubmeshes, NothingBeyondTheLimitComesBackUnchangedElseMovesFixedSlidersGo) {
  config::Profile plain;
  plain.vertex_counts = {4, 5};
  plain.fixed_submeshes = {1};
  plain.region = {region("hips", 1)};
  plain.slider = {slider("hips", {transform_on(1, "hips")})};
  const config::SliderConfig set = set_of(plain);
  // A limit equal to the submesh count, or above it as in the next line, leaves the set as it is.
  EXPECT_EQ(trim_morph_set_to_submeshes(set, 1, 2), set);
  EXPECT_EQ(trim_morph_set_to_submeshes(set, 1, 7), set);

  // a moves_fixed slider goes even with nothing else beyond the limit
  config::Profile with_arms_slider = plain;
  // The op is on submesh 0, well within the limit, so only the moves_fixed flag can remove this
  // slider.
  with_arms_slider.slider.push_back(slider("shoulders", {transform_on(0)}, true));
  const config::SliderConfig trimmed = trim_morph_set_to_submeshes(set_of(with_arms_slider), 1, 7);
  EXPECT_EQ(trimmed.profile[1], plain);
}

TEST(JoinArmPositions, OffsetsAddBackOverTheCommonLengthAndUnshapedArmsComeBackExactly) {
  ShapedArms arms;
  // The first two vertices of a lie 0.5 mm and 0.2 mm from corners of the torso and weld. The
  // third, and the one in b, are metres away and keep a zero offset.
  arms.arms.full_submeshes = {{"a", {{0.1f, 0.2f, 0.3f}, {1, 2, 3}, {7, 7, 7}}, {}}, {"b", {{0.0001f, 0, -5}}, {}}};
  arms.join = join_arms_to_body(std::vector<Submesh>{{"torso", {{0.1f, 0.2f, 0.3005f}, {1, 2, 3.0002f}, {4, 4, 4}}, {0, 1, 2}}},
                                arms.arms.full_submeshes);
  ASSERT_EQ(arms.join.welded_count, 2u);

  // The joined list has the body submeshes first and then the arms, the order the split relies on.
  MorphedPositions joined;
  for (const Submesh& s : arms.join.submeshes) joined.push_back(s.positions);
  auto [body, arm_part] = join_arm_positions(arms, joined);
  EXPECT_EQ(body, MorphedPositions{arms.join.submeshes[0].positions});
  ASSERT_EQ(arm_part.size(), 2u);
  // Exact equality is meant. An arm value and the border value it welded to are so close that
  // their float difference has no rounding error, so adding the offset back gives the original
  // bits.
  for (size_t s = 0; s < 2; ++s) EXPECT_EQ(arm_part[s], arms.arms.full_submeshes[s].positions);

  // a shaped point carries its displacement into the arm; a shorter list takes what it has
  joined[1][0] += glm::vec3(0, 0, 0.25f);
  // Index 2 is arm submesh b, since the torso takes index 0. Its offset list still has one entry,
  // so the loop must stop at the shorter of the two.
  joined[2].clear();
  auto [body2, arm2] = join_arm_positions(arms, joined);
  // The sum is taken in the same order as in the split, welded position plus displacement and then
  // offset; another order could round differently.
  EXPECT_EQ(arm2[0][0], arms.join.submeshes[1].positions[0] + glm::vec3(0, 0, 0.25f) + arms.join.offsets[0][0]);
  EXPECT_TRUE(arm2[1].empty());

  const auto with = body_positions_with_arms(std::make_shared<const ShapedArms>(arms), joined);
  EXPECT_EQ(with.body, body2);
  EXPECT_EQ(with.arms, arm2);
  // With a null pointer the whole list counts as body, and arms is nullopt, which differs from an
  // empty list of arms.
  const auto without = body_positions_with_arms(nullptr, joined);
  EXPECT_EQ(without.body, joined);
  EXPECT_EQ(without.arms, std::nullopt);
}

}  // namespace arms_slider_data_test
}  // namespace tvl::red4
