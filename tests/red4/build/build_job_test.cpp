// The build job record: its fields in the order the build takes them up, and a whole move.
#include "red4/build/build_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "red4/shared_types.h"

namespace tvl::red4::build_job_test {

// Fills a build job, adds one wardrobe entry, moves the job and reads the nested values back from
// the destination. Renaming or reordering a field stops compilation; the runtime checks cover only
// the wardrobe, cloth and unticked names.
TEST(BuildJob, TakesItsTwentyFourFieldsInOrderAndMovesWhole) {
  FitBody fit{FitBody::Stored{}};
  // The target is a heap copy of the fit, held by a unique_ptr.
  WardrobePlan refit{WardrobePlan::Refit{
      {GarmentSource{GarmentSource::Stored{std::vector<std::string>{"a.mesh"}, true}}, {}, std::make_unique<FitBody>(fit)}}};
  // Designated initializers must follow the declaration order: this is the field order.
  BuildJob job{
      .bodies = {},
      .game = {"/game", true},
      .wardrobe = {},
      .mod_name = "corvane-mod",
      .slider_set_source = "/configs",
      .not_ticked = {"B", "a"},
      .loaded = std::nullopt,
      .loaded_shape = std::nullopt,
      .fit_params = {},
      .destination = ArchiveTarget{ArchiveTarget::Export{"/out/mod.archive"}},
      .wolvenkit = nullptr,
      .cloth = {{true, 0.5f}},
      .nipples = {0.25f, 0.0f},
      .physics = {{VGroup::Male, 1.0f, 2.0f}},
      .imported_physics = {},
      .loaded_depot_path = std::string(GAME_BODIES[0].depot_path),
      .loaded_positions = {},
      .unique_v = std::nullopt,
      .variants = feminine_body_variants(),
      .reshaped_count = 1,
      .loaded_included = true,
      .loaded_imported = false,
      .loaded_is_variant = true,
      .exporting = true,
  };
  // Moved in, since the plan carries that unique_ptr.
  job.wardrobe.emplace_back(VGroup::Female, std::move(refit));
  const BuildJob moved = std::move(job);
  // Fatal on failure, because the next line indexes element 0.
  ASSERT_EQ(moved.wardrobe.size(), 1u);
  // std::get throws if the variant holds another alternative, so this also checks the plan's kind.
  const auto& plan = std::get<WardrobePlan::Refit>(moved.wardrobe[0].second.plan);
  ASSERT_NE(plan.request.target, nullptr);
  const auto& stored = std::get<GarmentSource::Stored>(plan.request.garments.source);
  EXPECT_EQ(stored.selection, std::vector<std::string>{"a.mesh"});
  EXPECT_TRUE(stored.phantom_liberty);
  // 0.5 is exact in binary, so plain equality holds.
  EXPECT_EQ(moved.cloth.at(true), 0.5f);
  // Order counts: a case-insensitive sort would give "a", "B" and fail. The extra parentheses keep
  // the macro from splitting at the comma.
  EXPECT_EQ(moved.not_ticked, (std::vector<std::string>{"B", "a"}));
}

}  // namespace tvl::red4::build_job_test
