// The nipple overlay in the App: which bodies get one, the job pump's handling of its result
// (stale, error, nothing, an overlay), the preview refresh that draws it shaped by the effect
// sliders, and female V's own overlay loaded from the sample game.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/body_values.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/preview/body_follow.h"
#include "app/preview/body_upload.h"
#include "app/preview/nipple_preview.h"
#include "app/wardrobe/garment_preview.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/chest_body.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::nipple_overlay_app_test {

namespace fs = std::filesystem;

// Checks the path of a nipple overlay from the choice of its mesh to the vertices queued for
// drawing. Most tests send a load result through the App's job channel, pump it, and then look at
// the stored overlay, the renderer's queues, the garment refit flag and the repaint count. A
// result counts only if it names the loaded body, and a refresh draws only an overlay with that
// body's key. The fixture empties the queues after its setup, so whatever a test finds there was
// queued by the step under test. The last test runs the whole path on the sample game.
constexpr std::string_view kFemaleV = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
constexpr std::string_view kMaleV = "base\\characters\\common\\player_base_bodies\\player_man_average\\";

// [SECTION] Which bodies get an overlay

struct DepotPathCase {
  const char* name;
  BodyEntry entry;
  // Without a value, the body gets no overlay.
  std::optional<std::string> overlay;
};

// The path is matched regardless of case and slash direction, and the answer is always in lower
// case with backslashes. The imported body has the same depot path as the first row and differs
// only in its folder, which alone is enough to rule the overlay out.
TEST(NippleOverlayDepotPath, GameBodiesWithANippleCompanionOnly) {
  const std::string female(kFemaleV), male(kMaleV);
  const DepotPathCase cases[] = {
      {"female V", {"V", female + "t0_000_pwa_base__full.mesh", std::nullopt},
       female + "genitals\\i0_000_pwa_base__nipple.mesh"},
      {"female V, big breasts", {"V", female + "t0_000_pwa_base__full_breast_big.mesh", std::nullopt},
       female + "genitals\\i0_000_pwa_base__nipple_breast_big.mesh"},
      {"female V written with / in upper case",
       {"V", "BASE/characters/common/player_base_bodies/player_female_average/T0_000_PWA_BASE__FULL.MESH", std::nullopt},
       female + "genitals\\i0_000_pwa_base__nipple.mesh"},
      {"male V", {"V", male + "t0_000_pma_base__full.mesh", std::nullopt}, male + "genitals\\i0_000_pma_base__nipple.mesh"},
      {"an NPC body", {"NPC", "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh", std::nullopt},
       std::nullopt},
      {"female V imported", {"Mine", female + "t0_000_pwa_base__full.mesh", fs::path("/tmp/imported body")}, std::nullopt},
  };
  for (const DepotPathCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(nipple_overlay_depot_path(test.entry), test.overlay);
  }
}

// [SECTION] The job pump and the refresh

constexpr std::string_view kBodyPath = "base\\overlay\\chest.mesh";

// A bare App (settings in a scratch folder, a host handle, a renderer that only queues) with
// the chest body applied and `sets` loaded first.
struct ChestApp {
  // The order of the members matters: the folder must exist before the variable points into it,
  // and the variable must be set before the App is constructed. Destruction runs the other way
  // round, so the App is gone before the setting and the folder are.
  testkit::TempFolder scratch;
  testkit::EnvOverride settings_env{"TVL_SETTINGS", (scratch.path() / "settings.toml").c_str()};
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  App app;

  // The slider sets are loaded before the body is applied, and the renderer is in place before the
  // preview step that queues into it. Clearing the queues comes last, because the setup itself
  // fills them.
  explicit ChestApp(const std::vector<std::pair<std::string, std::string>>& sets = {}) {
    for (const auto& [file, text] : sets) scratch.write(fs::path("configs") / file, text);
    if (!sets.empty()) bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
    EXPECT_EQ(app.shaping.slider_set_errors, std::vector<std::string>{});
    app.main_window.ctx = host;
    app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
    bodies::apply_loaded_body(app, testkit::chest_body(kBodyPath));
    follow_loaded_body(app);  // the frame's preview step
    forget_queues();
  }
  PreviewRenderer& renderer() { return app.preview.renderer->renderer; }
  // Empties the renderer's queues and the refit flag, to see what the next step queues.
  void forget_queues() {
    renderer().queued_body.reset();
    renderer().queued_nipple_overlay.reset();
    // Storing the current stamp makes the refit count as done, so a refit is due again only once
    // something that enters the stamp changes.
    app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);
    host->repaints = 0;
  }
  // Sends and pumps in one call, so the effects of the message can be checked as soon as this
  // returns.
  void deliver(job::NippleOverlayLoaded message) {
    ASSERT_TRUE(app.tasks.job_sender.send(std::move(message)));
    pump_job_messages(app);
  }
  // The queued overlay's vertices; none when nothing (or a removal) is queued.
  std::optional<std::vector<PreviewVertex>> queued_overlay() {
    // Returns a copy, so vertices from one refresh can be compared with those of the next. A
    // queued removal and an empty queue both give no value here; a test that must tell them apart
    // has to look at the queue itself.
    if (!renderer().queued_nipple_overlay) return std::nullopt;
    const auto* buffers = std::get_if<PreviewBuffers>(&*renderer().queued_nipple_overlay);
    if (buffers == nullptr) return std::nullopt;
    return buffers->vertices;
  }
};

// A result is stale when its key isn't that of the loaded body. All three kinds, an overlay, an
// error and nothing, must then be dropped without a trace, even an error that would otherwise be a
// warning.
TEST(NippleOverlayLoaded, AStaleResultChangesAndLogsNothing) {
  ChestApp chest;
  App& app = chest.app;
  testkit::LogCapture log("trace");
  const NippleOverlayPreview other = testkit::chest_fan_overlay(*app.shaping.loaded, "base\\other.mesh");
  chest.deliver({"base\\other.mesh", other});
  chest.deliver({"base\\other.mesh", std::unexpected(std::string("export failed"))});
  chest.deliver({"base\\other.mesh", std::nullopt});
  EXPECT_FALSE(app.preview.nipple_overlay);
  EXPECT_FALSE(chest.renderer().queued_body);
  EXPECT_FALSE(chest.renderer().queued_nipple_overlay);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_EQ(chest.host->repaints, 0);
  EXPECT_TRUE(log.lines().empty());

  // with no body loaded at all
  testkit::TempFolder scratch;
  testkit::EnvOverride settings_env{"TVL_SETTINGS", (scratch.path() / "settings.toml").c_str()};
  App bare;
  // These messages carry the chest body's key, but with no body loaded there is nothing they could
  // match, so they count as stale too.
  ASSERT_TRUE(bare.tasks.job_sender.send(job::NippleOverlayLoaded{std::string(kBodyPath), other}));
  ASSERT_TRUE(bare.tasks.job_sender.send(job::NippleOverlayLoaded{std::string(kBodyPath), std::unexpected(std::string("x"))}));
  pump_job_messages(bare);
  EXPECT_FALSE(bare.preview.nipple_overlay);
  EXPECT_TRUE(log.lines().empty());
}

TEST(NippleOverlayLoaded, AnOverlayIsKeptDrawnAndAsksForARefitAndARepaint) {
  ChestApp chest;
  App& app = chest.app;
  chest.deliver({std::string(kBodyPath), testkit::chest_fan_overlay(*app.shaping.loaded, std::string(kBodyPath))});
  // The assertions stop the test here if no overlay was stored, since the lines after it
  // dereference the optional.
  ASSERT_TRUE(app.preview.nipple_overlay);
  EXPECT_EQ(app.preview.nipple_overlay->bindings.size(), 5u);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_GE(chest.host->repaints, 1);
  EXPECT_TRUE(chest.renderer().queued_body) << "the body is refreshed with it";
  const std::optional<std::vector<PreviewVertex>> vertices = chest.queued_overlay();
  ASSERT_TRUE(vertices);
  // The fan has five bindings and each gives one vertex; the checks below index into the list and
  // rely on this count.
  ASSERT_EQ(vertices->size(), 5u);
  EXPECT_NEAR((*vertices)[1].pos.x, 0.07f, 1e-6f);
  EXPECT_NEAR((*vertices)[1].pos.y, -0.002f, 1e-6f);
  EXPECT_EQ((*vertices)[1].blur, 1.0f);
  EXPECT_NEAR((*vertices)[1].uv.y, 0.4f, 1e-6f) << "flipped to image rows";
}

TEST(NippleOverlayLoaded, AnErrorIsLoggedAsAWarningAndKeepsWhatWasThere) {
  ChestApp chest;
  App& app = chest.app;
  // Set directly instead of through the pump, so the queues are still empty and a refresh caused
  // by the error would show up in them.
  app.preview.nipple_overlay = testkit::chest_fan_overlay(*app.shaping.loaded, std::string(kBodyPath));
  testkit::LogCapture log("trace");
  // An error says nothing about whether the body has an overlay, unlike a result of nothing. The
  // stored one therefore stays, and neither a refresh nor a refit follows.
  chest.deliver({std::string(kBodyPath), std::unexpected(std::string("WolvenKit CLI `export` failed: no"))});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, log::Level::Warn);
  EXPECT_EQ(log.lines()[0].target, "tavrel::app");
  EXPECT_EQ(log.lines()[0].message, "nipple overlay: WolvenKit CLI `export` failed: no");
  EXPECT_TRUE(app.preview.nipple_overlay);
  EXPECT_FALSE(chest.renderer().queued_body);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));
}

TEST(NippleOverlayLoaded, NothingRemovesTheOverlayAndRefreshes) {
  ChestApp chest;
  App& app = chest.app;
  app.preview.nipple_overlay = testkit::chest_fan_overlay(*app.shaping.loaded, std::string(kBodyPath));
  // Here nothing is a valid answer: this body has no overlay. The old one has to go, and body and
  // garments are refreshed just as when an overlay arrives.
  chest.deliver({std::string(kBodyPath), std::nullopt});
  EXPECT_FALSE(app.preview.nipple_overlay);
  EXPECT_TRUE(chest.renderer().queued_body);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_GE(chest.host->repaints, 1);
}

TEST(RefreshPreviewMesh, DrawsOnlyTheLoadedBodysOverlay) {
  ChestApp chest;
  App& app = chest.app;
  // The stored overlay belongs to another body. The refresh still queues the body but puts nothing
  // into the overlay slot, not even a removal.
  app.preview.nipple_overlay = testkit::chest_fan_overlay(*app.shaping.loaded, "base\\other.mesh");
  preview::refresh_preview_mesh(app);
  EXPECT_TRUE(chest.renderer().queued_body);
  EXPECT_FALSE(chest.renderer().queued_nipple_overlay) << "the slot is left as it is";

  // applying a body empties the slot and drops the overlay
  app.preview.nipple_overlay = testkit::chest_fan_overlay(*app.shaping.loaded, std::string(kBodyPath));
  // The same body is applied again with a matching overlay in place, and the overlay is dropped
  // all the same. A body that was just applied always starts without one until a new result
  // arrives.
  bodies::apply_loaded_body(app, testkit::chest_body(kBodyPath));
  follow_loaded_body(app);  // the frame's preview step
  EXPECT_FALSE(app.preview.nipple_overlay);
  ASSERT_TRUE(chest.renderer().queued_nipple_overlay);
  // The slot must hold an explicit removal. An empty queue would mean no change, and the renderer
  // would keep what it already had.
  EXPECT_TRUE(std::holds_alternative<Removal>(*chest.renderer().queued_nipple_overlay));
}

TEST(RefreshPreviewMesh, ShapesTheOverlayWithTheSelectedSetsEffectSliders) {
  ChestApp chest(
      {{"push.corvs", testkit::lift_width_set("Push", kBodyPath, "", "", testkit::kChestPushSlider)}});
  App& app = chest.app;
  // Loading the only set has also selected it; without a selection the slider value set below
  // would have no effect.
  ASSERT_TRUE(app.shaping.selected_slider_set);
  app.preview.nipple_overlay = testkit::chest_fan_overlay(*app.shaping.loaded, std::string(kBodyPath));

  preview::refresh_preview_mesh(app);
  // Taken before the slider has a value, as the baseline for both comparisons below.
  const std::optional<std::vector<PreviewVertex>> rest = chest.queued_overlay();
  // Changing the value queues nothing by itself; the refresh after it reads the value and shapes
  // the overlay anew.
  app.shaping.slider_values["push"] = 1.0f;
  preview::refresh_preview_mesh(app);
  const std::optional<std::vector<PreviewVertex>> pushed = chest.queued_overlay();
  ASSERT_TRUE(rest && pushed);
  ASSERT_EQ(rest->size(), pushed->size());
  EXPECT_NEAR(glm::length((*pushed)[0].pos - (*rest)[0].pos), 0.0015f, 1e-4f) << "1.5 mm at the nipple's centre";

  // without a selected set the amounts are 0
  app.shaping.selected_slider_set.reset();
  preview::refresh_preview_mesh(app);
  const std::optional<std::vector<PreviewVertex>> unselected = chest.queued_overlay();
  ASSERT_TRUE(unselected);
  EXPECT_EQ((*unselected)[0].pos, (*rest)[0].pos);
}

// [SECTION] Female V in the sample game

TEST(NippleOverlayInApp, FemaleVsOverlayBindsToHerOwnPartsAndFindsHerPaintedNipples) {
  // The capture has to start before the App does, so that nothing logged while the body and
  // overlay load escapes the count at the end.
  testkit::LogCapture log("debug");
  testkit::HeadlessApp headless({.warm_cache = true});  // the start body is read from the cache
  App& app = headless.app();
  // Waiting takes two steps. The first ends when the App is idle and the body is there; the
  // overlay loads without holding the busy state, so it needs the separate wait for the loaders.
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  ASSERT_EQ(red4::normalize_depot_path(app.shaping.loaded->entry.depot_path), red4::GAME_BODIES[0].depot_path);
  ASSERT_TRUE(headless.wait_for_loaders());
  ASSERT_TRUE(app.preview.nipple_overlay);
  const bodies::LoadedBody& body = *app.shaping.loaded;
  // A reference into the App's own overlay, not a copy. What a later refresh stores in that
  // overlay is visible through it, which the checks on painted rely on.
  const NippleOverlayPreview& overlay = *app.preview.nipple_overlay;
  EXPECT_EQ(overlay.body_key, body_key(body.entry));
  EXPECT_FALSE(app.tasks.busy) << "the overlay never holds the busy state";

  // bound to the body's own first-LOD parts, a little above the skin
  ASSERT_NE(body.walk_arms, nullptr);
  // The submeshes from this index on are the joined walking arms. A binding at or past it would
  // tie the overlay to an arm instead of the body's own parts.
  const size_t first_arm = body.walk_arms->join.first_arm_submesh;
  ASSERT_FALSE(overlay.bindings.empty());
  EXPECT_EQ(overlay.uv0.size(), overlay.bindings.size());
  EXPECT_EQ(overlay.uv1.size(), overlay.bindings.size());
  EXPECT_EQ(overlay.indices.size() % 3, 0u);
  for (const OverlayBinding& binding : overlay.bindings) {
    // Stops at the first bad index, because the next line uses it to look up the LOD flag.
    ASSERT_LT(binding.submesh, first_arm);
    EXPECT_TRUE(body.first_lod[binding.submesh]);
    // The offset is signed, so the 5 mm limit applies on both sides of the skin.
    EXPECT_LT(std::abs(binding.offset), 0.005f);
  }

  // drawn with a renderer (producers only queue, so none needs OpenGL): her skin's painted
  // areolas are found once, on both sides
  app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
  preview::refresh_preview_mesh(app);
  ASSERT_TRUE(app.preview.renderer->renderer.queued_nipple_overlay);
  const auto* buffers = std::get_if<PreviewBuffers>(&*app.preview.renderer->renderer.queued_nipple_overlay);
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->vertices.size(), overlay.bindings.size());
  // The refresh above searches the skin and keeps its result in the overlay itself, so that later
  // refreshes can reuse it.
  ASSERT_TRUE(overlay.painted);
  EXPECT_TRUE(overlay.painted->centers[0]);
  EXPECT_TRUE(overlay.painted->centers[1]);
  const std::vector<std::string> lines = log.messages(kNipplePreviewLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(fmt::format("nipple overlay {}: painted nipples at [(", overlay.body_key))) << lines[0];
  // The second refresh finds the stored result and skips the search, so the number of log lines
  // stays at one.
  preview::refresh_preview_mesh(app);
  EXPECT_EQ(log.messages(kNipplePreviewLogTarget).size(), 1u) << "found once";
}

}  // namespace tvl::app::preview::nipple_overlay_app_test
