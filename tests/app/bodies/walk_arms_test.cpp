// V's arms joined to a loaded body: a load that fails leaves the body alone with a warning, and
// the selected slider set is widened over joined arms (the arms fixed but for their own
// sliders) or, for a body alone, trimmed with its arm sliders listed as unavailable.
// Their skin texture is placed beside the body's in one image, their texture coordinates move
// into it, and a body without a skin keeps none.
#include "app/bodies/walk_arms.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/bodies/body_load.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status_row.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "core/base/log.h"
#include "red4/game/depot_path.h"
#include "red4/game/install.h"
#include "red4/shared_types.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::bodies::walk_arms_test {

// A runner whose every run fails and is counted.
class FailingRunner final : public red4::WolvenKitRunner {
 public:
  red4::Red4Result<std::string> run(const red4::WolvenKitArgs&) const override {
    ++runs;
    return std::unexpected(red4::Red4Error::tool("unbundle", "the tool is gone"));
  }
  mutable int runs = 0;
};

constexpr std::string_view kBodyPath = "base\\body.mesh";

// A tetrahedron without its last face (three border points) as the body's one part.
LoadedBody open_tetra_body(std::string depot_path = std::string(kBodyPath)) {
  LoadedBody body;
  body.entry = {"Body", std::move(depot_path), std::nullopt};
  body.parts = {{"body_LOD_1", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 1, 2, 3}}};
  body.first_lod = {true};
  body.uvs = {std::nullopt};
  return body;
}

// The body with one arm submesh joined; the arm's first vertex lies 0.5 mm from the border.
LoadedBody body_with_arms() {
  LoadedBody body = open_tetra_body();
  auto arms = std::make_shared<red4::ShapedArms>();
  arms->arms.full_submeshes = {{"arm", {{0, 0, -0.0005f}, {0, -1, 0}, {-1, 0, 0}}, {0, 1, 2}}};
  arms->arms.full_lod_mask = {true};
  arms->join = red4::join_arms_to_body(body.parts, arms->arms.full_submeshes);
  body.parts = arms->join.submeshes;
  body.first_lod = {true, true};
  body.uvs = {std::nullopt, std::nullopt};
  body.walk_arms = std::move(arms);
  return body;
}

// A set written for the body alone (`vertex_count` vertices), with a body slider and an arm
// slider; no seam falloff, so the tiny meshes' open borders hold nothing back.
std::string arms_set(int vertex_count = 4) {
  constexpr std::string_view kReach = R"toml(
[[profile.slider]]
id = "reach"
label = "Reach"
moves_fixed = true
min = 0
max = 1

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
submesh = 1
select = "all"
translate = [0, 0, 0.1]
)toml";
  return testkit::lift_set("Arms", "base\\body.mesh", "min = 0\nmax = 1",
                           fmt::format("vertex_counts = [{}]\nseam_falloff = 0", vertex_count), kReach);
}

struct Fixture {
  testkit::TempFolder scratch;
  App app;

  explicit Fixture(LoadedBody body, std::string set_text = arms_set()) {
    scratch.write("configs/set.corvs", set_text);
    load_slider_sets_from(app, {scratch.path() / "configs"});
    app.shaping.loaded = std::move(body);
    app.shaping.selected_slider_set = 0;
  }
};

TEST(PrepareWalkArms, ABodyWithoutArmsOrWhoseArmsFailComesBackAlone) {
  testkit::LogCapture log("debug");
  const auto warnings = [&] {
    std::vector<std::string> lines;
    for (const testkit::LogLine& line : log.lines())
      if (line.level == log::Level::Warn) lines.push_back(fmt::format("{}: {}", line.target, line.message));
    return lines;
  };
  const FailingRunner runner;
  const testkit::TempFolder scratch;
  const red4::GameInstall game{scratch.path() / "no-such-game", false};
  const red4::PipelineContext ctx{scratch.path() / "cache", runner, game};

  const LoadedBody npc = open_tetra_body(std::string(red4::GAME_BODIES[4].depot_path));
  const LoadedBody npc_after = prepare_walk_arms(ctx, npc, {});
  EXPECT_EQ(npc_after.parts, npc.parts);
  EXPECT_EQ(npc_after.walk_arms, nullptr);
  EXPECT_EQ(runner.runs, 0);
  EXPECT_TRUE(warnings().empty());

  const LoadedBody player = open_tetra_body(std::string(red4::GAME_BODIES[0].depot_path));
  const LoadedBody player_after = prepare_walk_arms(ctx, player, {});
  EXPECT_EQ(player_after.parts, player.parts);
  EXPECT_EQ(player_after.first_lod, player.first_lod);
  EXPECT_EQ(player_after.walk_arms, nullptr);
  const std::vector<std::string> lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(fmt::format("tavrel::app::skin: arms for {}: ", red4::GAME_BODIES[0].depot_path)))
      << lines[0];
}

TEST(PrepareSliderSet, JoinedArmsStayFixedButForTheirOwnSlider) {
  Fixture fixture(body_with_arms());
  App& app = fixture.app;
  show_outcome(app, prepare_slider_set(app));
  ASSERT_TRUE(app.shaping.morph.has_value()) << app.tasks.status.text;
  EXPECT_TRUE(app.shaping.unavailable_sliders.empty());
  EXPECT_EQ(app.shaping.slider_values, (morph::SliderValues{{"lift", 0.0f}, {"reach", 0.0f}}));
  // the loaded set is not changed by the fitting
  EXPECT_EQ(app.shaping.slider_sets[0].profile[0].vertex_counts, (std::vector<uint32_t>{4}));
  EXPECT_TRUE(app.shaping.slider_sets[0].profile[0].fixed_submeshes.empty());

  const std::vector<glm::vec3> arm = app.shaping.loaded->parts[1].positions;
  ASSERT_TRUE(set_slider_value(app.shaping, "lift", 1.0f));
  auto lifted = shaped_positions(app);
  ASSERT_TRUE(lifted.has_value());
  EXPECT_FLOAT_EQ((**lifted)[0][1].z, 0.1f);
  EXPECT_EQ((**lifted)[1][1], arm[1]) << "an ordinary slider leaves the arms";

  ASSERT_TRUE(set_slider_value(app.shaping, "lift", 0.0f));
  ASSERT_TRUE(set_slider_value(app.shaping, "reach", 1.0f));
  auto reached = shaped_positions(app);
  ASSERT_TRUE(reached.has_value());
  EXPECT_FLOAT_EQ((**reached)[1][1].z, arm[1].z + 0.1f);
  EXPECT_EQ((**reached)[0][1], app.shaping.loaded->parts[0].positions[1]);
}

TEST(PrepareSliderSet, ASetMadeForAnotherMeshIsStillRefusedWithArmsJoined) {
  Fixture fixture(body_with_arms(), arms_set(5));
  App& app = fixture.app;
  show_outcome(app, prepare_slider_set(app));
  EXPECT_FALSE(app.shaping.morph.has_value());
  EXPECT_TRUE(app.tasks.status.text.starts_with("Config does not fit this body: ")) << app.tasks.status.text;
}

TEST(PrepareSliderSet, ABodyAloneLosesTheArmSliders) {
  Fixture fixture(open_tetra_body());
  App& app = fixture.app;
  show_outcome(app, prepare_slider_set(app));
  ASSERT_TRUE(app.shaping.morph.has_value()) << app.tasks.status.text;
  EXPECT_EQ(app.shaping.unavailable_sliders, (std::vector<std::string>{"reach"}));
  EXPECT_EQ(app.shaping.slider_values, (morph::SliderValues{{"lift", 0.0f}}));
}

TEST(PrepareWalkArms, FemaleVStartsWithHerArmsJoinedAndNoArmsWarning) {
  testkit::LogCapture log("info");
  testkit::HeadlessAppOptions options;
  options.game = testkit::HeadlessGame::Sample;
  options.wolvenkit = true;
  options.warm_cache = true;  // the start body and its arms are read from the cache
  testkit::HeadlessApp headless(options);
  App& app = headless.app();
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded);
  ASSERT_EQ(red4::normalize_depot_path(app.shaping.loaded->entry.depot_path), red4::GAME_BODIES[0].depot_path);
  const LoadedBody& body = *app.shaping.loaded;
  ASSERT_NE(body.walk_arms, nullptr);
  const red4::ArmJoin& join = body.walk_arms->join;
  EXPECT_GT(join.welded_count, 0u);
  EXPECT_EQ(body.parts, join.submeshes);
  EXPECT_EQ(body.first_lod.size(), body.parts.size());
  EXPECT_EQ(body.uvs.size(), body.parts.size());
  EXPECT_EQ(body.blur_weights.size(), body.parts.size());
  for (size_t i = join.first_arm_submesh; i < body.parts.size(); ++i) {
    EXPECT_TRUE(body.parts[i].name.starts_with("arms "));
    // with both skins the arms' coordinates point into the combined image
    EXPECT_EQ(body.uvs[i].has_value(), body.skin_placement.has_value());
  }
  for (const testkit::LogLine& line : log.lines())
    EXPECT_FALSE(line.message.starts_with("arms for ")) << line.message;
  EXPECT_EQ(app.tasks.status.text, fmt::format("Loaded {}", body.entry.label));
}

}  // namespace tvl::app::bodies::walk_arms_test

namespace tvl::app::bodies::walk_arms_join_test {

using preview::SkinImage;

// A w × h image whose every pixel holds `value` in all four bytes.
SkinImage solid_image(uint32_t width, uint32_t height, uint8_t value) {
  return {width, height, std::vector<uint8_t>(size_t{width} * height * 4, value)};
}

uint8_t pixel(const SkinImage& image, uint32_t x, uint32_t y) { return image.rgba[(size_t{y} * image.width + x) * 4]; }

TEST(CombineSkinImages, PutsTheArmsTopAlignedBesideTheBody) {
  const SkinImage combined = combine_skin_images(solid_image(2048, 2048, 10), solid_image(1024, 1024, 20));
  EXPECT_EQ(combined.width, 3072u);
  EXPECT_EQ(combined.height, 2048u);
  ASSERT_EQ(combined.rgba.size(), size_t{3072} * 2048 * 4);
  struct Case {
    uint32_t x, y;
    uint8_t want;
  };
  const std::vector<Case> cases = {{0, 0, 10},    {2047, 2047, 10}, {2048, 0, 20}, {3071, 1023, 20},
                                   {2048, 1024, 0}, {3071, 2047, 0}, {2500, 1500, 0}};
  for (const Case& c : cases) EXPECT_EQ(pixel(combined, c.x, c.y), c.want) << c.x << "," << c.y;

  // a taller arm texture: the body's bottom rows stay empty
  const SkinImage tall = combine_skin_images(solid_image(2, 1, 1), solid_image(1, 3, 2));
  EXPECT_EQ(tall.rgba, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  //
                                             0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2,  //
                                             0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2}));
}

TEST(PlaceTextureCoordinates, WrapsThenScalesIntoTheCombinedImage) {
  // a 2048² body and a 1024² arm texture: the arms take the top half of the right third
  const float body_u = 2048.0f / 3072.0f, arm_u = 1024.0f / 3072.0f, arm_v = 1024.0f / 2048.0f;
  std::vector<glm::vec2> arms = {{0.5f, 0.5f}, {1.0f, 0.0f}, {-0.25f, 1.25f}};
  place_texture_coordinates(arms, body_u, arm_u, arm_v);
  EXPECT_NEAR(arms[0].x, 5.0f / 6.0f, 1e-6f);
  EXPECT_NEAR(arms[0].y, 0.25f, 1e-6f);
  EXPECT_NEAR(arms[1].x, body_u, 1e-6f);  // 1.0 wraps to 0.0
  EXPECT_NEAR(arms[2].x, 0.75f * arm_u + body_u, 1e-6f);  // -0.25 wraps to 0.75
  EXPECT_NEAR(arms[2].y, 0.25f * arm_v, 1e-6f);

  struct Wrap {
    float x, want;
  };
  for (const Wrap& w : std::vector<Wrap>{{1.0f, 0.0f}, {-0.25f, 0.75f}, {0.5f, 0.5f}, {2.25f, 0.25f}, {-1.0f, 0.0f}})
    EXPECT_EQ(wrap_texture_coordinate(w.x), w.want) << w.x;
}

TEST(PrepareWalkArms, ABodyWithoutSkinKeepsNoneAndItsArmsNoTextureCoordinates) {
  testkit::HeadlessApp headless({.warm_cache = true});  // the start body and its arms are read from the cache
  App& app = headless.app();
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded && app.env.game && app.env.wolvenkit_cli);
  const red4::PipelineContext context{settings::data_folder(), *app.env.wolvenkit_cli, *app.env.game};
  const red4::StatusFn quiet = [](std::string_view) {};
  auto exported = red4::export_mesh_cached(context, app.shaping.loaded->entry.depot_path, quiet);
  ASSERT_TRUE(exported.has_value()) << exported.error().display();
  auto body = bodies::loaded_body_from(app.shaping.loaded->entry, *exported);
  ASSERT_TRUE(body.has_value()) << body.error();
  ASSERT_FALSE(body->skin.has_value());
  const std::vector<bodies::PartUvs> body_uvs = body->uvs;
  const size_t body_skins = body->skins->size();

  testkit::LogCapture log("info");
  const bodies::LoadedBody joined = prepare_walk_arms(context, std::move(*body), quiet);
  ASSERT_NE(joined.walk_arms, nullptr);
  EXPECT_FALSE(joined.skin.has_value());
  EXPECT_FALSE(joined.skin_placement.has_value());
  const size_t first_arm = joined.walk_arms->join.first_arm_submesh;
  ASSERT_EQ(joined.uvs.size(), joined.parts.size());
  for (size_t i = 0; i < first_arm; ++i) EXPECT_EQ(joined.uvs[i], body_uvs[i]);
  for (size_t i = first_arm; i < joined.parts.size(); ++i) EXPECT_FALSE(joined.uvs[i].has_value());
  // the arms still follow the walk
  ASSERT_TRUE(joined.skins.has_value());
  EXPECT_EQ(joined.skins->size(), joined.parts.size());
  EXPECT_GT(joined.skins->size(), body_skins);
  EXPECT_EQ(log.count(fmt::format("joined arms {} to {} ({} arm vertices on the arm holes)",
                                  joined.walk_arms->arms.set.full, joined.entry.depot_path,
                                  joined.walk_arms->join.welded_count)),
            1u);
}

}  // namespace tvl::app::bodies::walk_arms_join_test
