// Export Body jobs on a headless App over the sample game and the WolvenKit stand-in: a plain
// glTF written at once, the worker's glTF with the nipple overlay (checked by the Khronos
// validator), the game mesh with its morphtarget and the breast-size targets, the overlay no
// slider moves, the refusals, and the result's handler.
#include "app/build/export_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/slider_sets.h"
#include "app/build/export_body.h"
#include "app/build/job.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "platform/process.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/build/shaping.h"
#include "red4/error.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"

namespace tvl::app::build::export_job_test {

namespace fs = std::filesystem;

constexpr std::size_t kPlainRow = 0, kBigBreastsRow = 1, kSmallBreastsRow = 2, kNpcRow = 9;
const std::string kPlainOverlay =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\genitals\\i0_000_pwa_base__nipple.mesh";

// The whole file's bytes.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the Khronos glTF validator over `files`: whether none has an error, and its report.
std::pair<bool, std::string> validate_glb(const std::vector<fs::path>& files) {
  platform::ProcessCommand command;
  command.program = "/usr/bin/node";
  command.args = {std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js"};
  for (const fs::path& file : files) command.args.push_back(file.string());
  auto run = platform::run_captured(command, std::chrono::minutes(5));
  if (!run) return {false, "could not run the validator"};
  return {run->status.success(), run->out + run->err};
}

// Per submesh, the positions of a glTF.
red4::MorphedPositions positions_of(const red4::GlbMesh& mesh) {
  red4::MorphedPositions positions;
  for (red4::Submesh& submesh : red4::glb_submeshes(mesh)) positions.push_back(std::move(submesh.positions));
  return positions;
}

// The targets of a .morphtarget file by name.
std::map<std::string, testkit::MorphTargetSpec> morph_targets(const fs::path& file) {
  const auto document = testkit::read_resource(file);
  EXPECT_TRUE(document.has_value()) << document.error();
  if (!document) return {};
  auto targets = testkit::morphtarget_targets_by_name(*document);
  EXPECT_TRUE(targets.has_value()) << file << ": " << targets.error();
  return targets.value_or(std::map<std::string, testkit::MorphTargetSpec>{});
}

class ExportJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    headless_ = new testkit::HeadlessApp(testkit::quiet_start_options());
    // what the game gives is extracted already, as after an earlier build of this game
    testkit::warm_sample_cache(settings::data_folder());
    App& app = headless_->app();
    bodies::load_slider_sets_from(app, {testkit::cached_sample_game({}).slider_sets});
    bodies_ = app.body_list.entries;
  }
  static void TearDownTestSuite() {
    delete headless_;
    headless_ = nullptr;
  }

  // Every test starts idle with no stored edits or ticks and an empty output folder.
  void SetUp() override {
    ASSERT_TRUE(headless_->pump_until_idle()) << "no export of an earlier test still runs";
    App& a = app();
    a.body_list.entries = bodies_;
    a.body_list.include_map.clear();
    a.body_list.other_bodies.clear();
    a.tasks.status = {};
    out_ = headless_->scratch() / "out";
    fs::remove_all(out_);
    fs::create_directories(out_);
  }

  static App& app() { return headless_->app(); }

  // Loads a body-list row with the sample slider set selected and its chest slider at `chest`
  // (a body the set does not cover keeps its game shape).
  static void load_row(std::size_t row, float chest = 0.5f) {
    App& a = app();
    if (!a.shaping.loaded || a.shaping.loaded->entry != a.body_list.entries[row]) {
      bodies::load_body(a, a.body_list.entries[row]);
      ASSERT_TRUE(headless_->pump_until_idle());
      ASSERT_TRUE(a.shaping.loaded) << a.tasks.status.text;
      ASSERT_TRUE(headless_->wait_for_loaders());
    }
    for (const std::size_t index : bodies::slider_sets_for_body(a))
      if (a.shaping.slider_sets[index].config.name == testkit::kSampleSliderSetName) a.shaping.selected_slider_set = index;
    if (row == kNpcRow) return;
    ASSERT_TRUE(a.shaping.selected_slider_set);
    bodies::prepare_slider_set(a);
    ASSERT_TRUE(a.shaping.morph) << a.tasks.status.text;
    ASSERT_TRUE(bodies::set_slider_value(a.shaping, testkit::kSampleChestSlider, chest));
  }

  // Stores edits of the sample set for a body-list row and ticks it.
  static void edit_and_tick(std::size_t row) {
    App& a = app();
    const config::SliderConfig& set = a.shaping.slider_sets[*a.shaping.selected_slider_set];
    a.body_list.other_bodies[body_key(a.body_list.entries[row])] = {set.config.name, set.path, {{std::string(testkit::kSampleChestSlider), 0.8f}}};
    a.body_list.include_map[body_key(a.body_list.entries[row])] = true;
  }

  // Starts an export and waits for its result.
  static void export_and_wait(const fs::path& path, ExportChoices choices) {
    show_outcome(app(), start_body_export(app(), path, choices));
    ASSERT_TRUE(headless_->pump_until_idle());
  }

  static red4::PipelineContext ctx() { return {settings::data_folder(), *app().env.wolvenkit_cli, *app().env.game}; }

  // The loaded body's shaped positions, arms left out.
  static red4::MorphedPositions loaded_shape() {
    const bodies::SharedPositions shaped = *bodies::shaped_positions(app());
    return red4::body_positions_with_arms(app().shaping.loaded->walk_arms, *shaped).body;
  }

  // The game's own positions of a body mesh.
  static red4::MorphedPositions game_positions(std::string_view depot_path) {
    auto exported = red4::export_mesh_cached(ctx(), depot_path, {});
    EXPECT_TRUE(exported.has_value());
    if (!exported) return {};
    auto mesh = red4::load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value());
    return mesh ? positions_of(*mesh) : red4::MorphedPositions{};
  }

  inline static testkit::HeadlessApp* headless_ = nullptr;
  inline static std::vector<BodyEntry> bodies_;
  fs::path out_;
};

TEST_F(ExportJob, AGlbOfAnNpcBodyWithTheToolsUnlinkedIsWrittenAtOnce) {
  load_row(kNpcRow);
  App& a = app();
  const std::optional<red4::GameInstall> game = std::exchange(a.env.game, std::nullopt);
  const auto cli = std::exchange(a.env.wolvenkit_cli, nullptr);
  const fs::path path = out_ / "npc.glb";
  show_outcome(a, start_body_export(a, path, {ExportFormat::Glb, true, true}));
  a.env.game = game;
  a.env.wolvenkit_cli = cli;
  EXPECT_EQ(a.tasks.busy, std::nullopt) << "no worker";
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, fmt::format("Exported body to {}", red4::display_path(path))}));
  ASSERT_TRUE(fs::is_regular_file(path));
  auto written = red4::read_glb_mesh(red4::read_glb_source(red4::GlbSource::file(path)).value());
  ASSERT_TRUE(written.has_value());
  const red4::MorphedPositions shaped = loaded_shape();
  EXPECT_EQ(positions_of(*written), shaped) << "the body as the sliders shape it";

  // a .mesh without the tools is refused
  a.env.wolvenkit_cli.reset();
  show_outcome(a, start_body_export(a, out_ / "npc.mesh", {ExportFormat::Mesh, false, false}));
  a.env.wolvenkit_cli = cli;
  EXPECT_EQ(a.tasks.status.text, fmt::format("Body export failed: a .mesh export: {}", kNeedsToolsText));
  EXPECT_FALSE(fs::exists(out_ / "npc.mesh"));
}

TEST_F(ExportJob, AGlbWithTheOverlayRunsTheWorkerAndWritesTwoValidFiles) {
  load_row(kPlainRow);
  App& a = app();
  const fs::path path = out_ / "body.glb";
  show_outcome(a, start_body_export(a, path, {ExportFormat::Glb, true, true}));
  EXPECT_EQ(a.tasks.busy, std::string(kExportingBodyText));
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_EQ(a.tasks.busy, std::nullopt);
  const fs::path overlay = out_ / "i0_000_pwa_base__nipple.glb";
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, fmt::format("Exported body to {}, with i0_000_pwa_base__nipple.glb",
                                                                   red4::display_path(path))}));
  ASSERT_TRUE(fs::is_regular_file(path));
  ASSERT_TRUE(fs::is_regular_file(overlay));
  const auto [valid, report] = validate_glb({path, overlay});
  EXPECT_TRUE(valid) << report;
}

TEST_F(ExportJob, AGlbIntoAFolderThatDoesNotExistCreatesIt) {
  load_row(kPlainRow);
  struct Case {
    std::string_view name;
    bool with_overlay;  // the worker writes the body and the overlay; without, the body is written at once
  };
  for (const Case c : {Case{"written at once", false}, Case{"through the worker", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = out_ / c.name / "new" / "folder";
    export_and_wait(folder / "body.glb", {ExportFormat::Glb, false, c.with_overlay});
    EXPECT_EQ(app().tasks.status.kind, StatusKind::Info) << app().tasks.status.text;
    EXPECT_TRUE(fs::is_regular_file(folder / "body.glb"));
    EXPECT_EQ(fs::is_regular_file(folder / "i0_000_pwa_base__nipple.glb"), c.with_overlay);
  }
}

TEST_F(ExportJob, TheMorphtargetCarriesTheGamesSmallAndTheShapedBigBreasts) {
  load_row(kPlainRow);
  App& a = app();
  edit_and_tick(kBigBreastsRow);
  a.body_list.other_bodies[body_key(a.body_list.entries[kSmallBreastsRow])] = a.body_list.other_bodies[body_key(a.body_list.entries[kBigBreastsRow])];
  a.body_list.include_map[body_key(a.body_list.entries[kSmallBreastsRow])] = false;  // edited but not ticked: the game's
  const fs::path path = out_ / "body.mesh";
  export_and_wait(path, {ExportFormat::Mesh, true, false});
  ASSERT_EQ(a.tasks.status.kind, StatusKind::Info) << a.tasks.status.text;
  EXPECT_EQ(a.tasks.status.text, fmt::format("Exported body to {}, with body.morphtarget", red4::display_path(path)));
  ASSERT_TRUE(fs::is_regular_file(path));
  const auto targets = morph_targets(out_ / "body.morphtarget");
  const testkit::MorphTargetSpec* small = testkit::target_ending(targets, "breast_small");
  const testkit::MorphTargetSpec* big = testkit::target_ending(targets, "breast_big");
  ASSERT_NE(small, nullptr);
  ASSERT_NE(big, nullptr);

  const BodyEntry& big_entry = a.body_list.entries[kBigBreastsRow];
  auto big_body = snapshot_build_body(a, big_entry, a.body_list.other_bodies.at(body_key(big_entry)));
  ASSERT_TRUE(big_body.has_value()) << big_body.error();
  auto shaped_big = red4::prepare_body_entry(*big_body, ctx(), {});
  ASSERT_TRUE(shaped_big.has_value()) << shaped_big.error().chain_text();
  const red4::MorphedPositions base = loaded_shape();
  const red4::MorphedPositions game_big = game_positions(big_entry.depot_path);
  EXPECT_LT(testkit::largest_target_miss(*big, base, shaped_big->positions), 1e-3f);
  EXPECT_GT(testkit::largest_target_miss(*big, base, game_big), 5e-3f) << "not the game's big breasts";
  EXPECT_LT(testkit::largest_target_miss(*small, base, game_positions(a.body_list.entries[kSmallBreastsRow].depot_path)), 1e-3f);

  // with no breast-size body ticked both come from the game
  a.body_list.include_map.clear();
  export_and_wait(path, {ExportFormat::Mesh, true, false});
  ASSERT_EQ(a.tasks.status.kind, StatusKind::Info) << a.tasks.status.text;
  const auto game_targets = morph_targets(out_ / "body.morphtarget");
  ASSERT_NE(testkit::target_ending(game_targets, "breast_big"), nullptr);
  EXPECT_LT(testkit::largest_target_miss(*testkit::target_ending(game_targets, "breast_big"), base, game_big), 1e-3f);
  EXPECT_LT(testkit::largest_target_miss(*testkit::target_ending(game_targets, "breast_small"), base,
                                game_positions(a.body_list.entries[kSmallBreastsRow].depot_path)),
            1e-3f);
}

TEST_F(ExportJob, AnOverlayNoSliderMovesIsTheGamesOwn) {
  load_row(kPlainRow, 0.0f);
  App& a = app();
  export_and_wait(out_ / "body.glb", {ExportFormat::Glb, false, true});
  ASSERT_EQ(a.tasks.status.kind, StatusKind::Info) << a.tasks.status.text;
  auto game_overlay = red4::export_mesh_cached(ctx(), kPlainOverlay, {});
  ASSERT_TRUE(game_overlay.has_value());
  EXPECT_EQ(file_bytes(out_ / "i0_000_pwa_base__nipple.glb"), file_bytes(game_overlay->glb));
}

TEST_F(ExportJob, RefusalsWriteNothing) {
  load_row(kPlainRow);
  App& a = app();
  const fs::path into_game = a.env.game->dir / "exports" / "body.glb";
  struct Case {
    std::string name;
    fs::path path;
    ExportChoices choices;
    std::string text;
  };
  const Case cases[] = {
      {"inside the game folder", into_game, {ExportFormat::Glb, false, true},
       fmt::format("refusing to write {} inside {}", red4::display_path(into_game), red4::display_path(a.env.game->dir))},
      {"the body saved under the overlay's name", out_ / "i0_000_pwa_base__nipple.glb", {ExportFormat::Glb, false, true},
       fmt::format("{} would be written twice; choose another file name",
                   red4::display_path(out_ / "i0_000_pwa_base__nipple.glb"))},
      {"a .mesh named as its own morphtarget", out_ / "body.morphtarget", {ExportFormat::Mesh, true, false},
       fmt::format("{} would be written twice; choose another file name", red4::display_path(out_ / "body.morphtarget"))},
  };
  for (const Case& c : cases) {
    show_outcome(a, start_body_export(a, c.path, c.choices));
    EXPECT_EQ(a.tasks.busy, std::nullopt) << c.name;
    EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "Body export failed: " + c.text})) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_FALSE(fs::exists(into_game.parent_path()));

  // another task runs: nothing starts beside it
  a.tasks.busy = "Building mod...";
  show_outcome(a, start_body_export(a, out_ / "body.glb", {ExportFormat::Glb, false, true}));
  EXPECT_EQ(a.tasks.busy, "Building mod...");
  EXPECT_EQ(a.tasks.status.text, "Body export failed: wait for \"Building mod...\" to finish first");
  a.tasks.busy.reset();

  // no slider set selected with the overlay taken
  const std::optional<std::size_t> selected = std::exchange(a.shaping.selected_slider_set, std::nullopt);
  show_outcome(a, start_body_export(a, out_ / "body.glb", {ExportFormat::Glb, false, true}));
  a.shaping.selected_slider_set = selected;
  EXPECT_EQ(a.tasks.status.text, "Body export failed: no slider set is selected");
  EXPECT_EQ(a.tasks.busy, std::nullopt);
  EXPECT_TRUE(fs::is_empty(out_));

  // a worker that cannot start leaves no busy text
  show_outcome(a, start_body_export_with(a, out_ / "body.glb", {ExportFormat::Glb, false, true},
                         [](std::function<void()>, std::function<void(const std::string&)>)
                             -> std::expected<void, std::string> { return std::unexpected("no threads left"); }));
  EXPECT_EQ(a.tasks.busy, std::nullopt);
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "internal error: no threads left"}));
}

TEST_F(ExportJob, TheSaveDialogsAnswerGetsTheFormatsExtension) {
  load_row(kPlainRow);
  App& a = app();
  a.build.export_choices.format = ExportFormat::Glb;
  a.build.export_choices.include_nipples = false;
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({out_ / "mine"}));
  export_from_window(a);
  a.build.export_choices.include_nipples = true;
  a.build.export_choices.format = ExportFormat::Mesh;
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info,
                                     fmt::format("Exported body to {}", red4::display_path(out_ / "mine.glb"))}));
  EXPECT_TRUE(fs::is_regular_file(out_ / "mine.glb"));
}

TEST(BodyExported, EndsBusyAndShowsTheResult) {
  App app;
  app.tasks.busy = std::string(kExportingBodyText);
  apply_body_exported(app, {std::vector<fs::path>{"/out/body.glb", "/out/i0_000_pwa_base__nipple.glb"}});
  EXPECT_EQ(app.tasks.busy, std::nullopt);
  EXPECT_EQ(app.tasks.status,
            (StatusMessage{StatusKind::Info, "Exported body to /out/body.glb, with i0_000_pwa_base__nipple.glb"}));

  app.tasks.busy = std::string(kExportingBodyText);
  apply_body_exported(app, {std::unexpected(red4::BuildError("the disk is full").context("could not write body.glb"))});
  EXPECT_EQ(app.tasks.busy, std::nullopt);
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Body export failed: could not write body.glb: the disk is full"}));
}

}  // namespace tvl::app::build::export_job_test
