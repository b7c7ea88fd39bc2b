// Export Body's user-interface side over a fixture App whose loaded body is only its list row
// and mesh record: what each kind of body offers and why, the files an export writes, the
// agent tool's checks, the status text, and the window drawn headless.
#include "app/build/export_body.h"

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/kit/windows/file_dialog.h"
#include "app/kit/windows/secondary.h"
#include "red4/shared_types.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::build::export_body_test {

namespace fs = std::filesystem;

constexpr size_t kPlainRow = 0, kBigBreastsRow = 1, kMaleRow = 3, kNpcRow = 9;

constexpr std::string_view kDrawnThroughText =
    "The game draws this body through the plain body's morphtarget (t0_000_pwa_base__full.morphtarget). Load the "
    "plain body to export it; the mod build rewrites its breast-size targets from this body.";
constexpr std::string_view kNpcMorphtargetText =
    "This body has no morphtarget: of the game's bodies only female V's plain body is drawn through one.";
constexpr std::string_view kNpcNipplesText = "Only V's player bodies have a nipple overlay.";
constexpr std::string_view kImportedNipplesText =
    "The nipple overlays are shaped for the game's player bodies only; an imported body keeps its own.";
constexpr std::string_view kImportedNoMorphtargetText = "This imported body came without a .morphtarget.";

// The App with a game body of GAME_BODIES loaded (only what Export Body reads) and the tools
// linked or not.
void load_game_body(App& app, size_t row, bool tools = true) {
  const red4::GameBody& body = red4::GAME_BODIES[row];
  bodies::LoadedBody loaded;
  loaded.entry = {std::string(body.label), std::string(body.depot_path), std::nullopt};
  loaded.source.depot_path = std::string(body.depot_path);
  loaded.source.mesh = "/cache/extract/body.mesh";
  app.shaping.loaded = std::move(loaded);
  app.env.game = tools ? std::optional(red4::GameInstall{"/games/cp2077", false}) : std::nullopt;
  app.env.wolvenkit_cli = tools ? std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit.CLI") : nullptr;
}

// An imported body whose mesh lies in `folder`, with or without a .morphtarget beside it.
void load_imported_body(App& app, const fs::path& folder, bool morphtarget) {
  const std::string depot = std::string(red4::GAME_BODIES[kPlainRow].depot_path);
  bodies::LoadedBody loaded;
  loaded.entry = {"Curvy", depot, folder};
  loaded.source.depot_path = depot;
  loaded.source.mesh = folder / "t0_000_pwa_base__full.mesh";
  fs::create_directories(folder);
  std::ofstream(loaded.source.mesh) << "CR2W";
  if (morphtarget) std::ofstream(folder / "t0_000_pwa_base__full.morphtarget") << "CR2W";
  app.shaping.loaded = std::move(loaded);
  app.env.game = red4::GameInstall{"/games/cp2077", false};
  app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit.CLI");
}

std::optional<std::string> text(std::string_view t) { return std::string(t); }

TEST(ExportBodyAvailability, EachKindOfBody) {
  const testkit::GameTree scratch(false);
  struct Case {
    std::string name;
    std::function<void(App&)> load;
    ExportBodyAvailability availability;
    ExportOptionBlockers blockers;
  };
  const std::optional<std::string> none;
  const std::optional<std::string> plain_overlay = "genitals\\i0_000_pwa_base__nipple.mesh";
  const std::optional<std::string> tools = text(kNeedsToolsText);
  // availability: overlay, imported, own morphtarget, drawn through the plain body, tools linked
  const Case cases[] = {
      {"plain body", [](App& a) { load_game_body(a, kPlainRow); }, {plain_overlay, false, true, false, true},
       {none, none, none}},
      {"big-breast body: drawn through the plain one, its own overlay",
       [](App& a) { load_game_body(a, kBigBreastsRow); },
       {"genitals\\i0_000_pwa_base__nipple_breast_big.mesh", false, false, true, true},
       {none, text(kDrawnThroughText), none}},
      {"male V: an overlay, no morphtarget", [](App& a) { load_game_body(a, kMaleRow); },
       {"genitals\\i0_000_pma_base__nipple.mesh", false, false, false, true}, {none, text(kNpcMorphtargetText), none}},
      {"NPC body", [](App& a) { load_game_body(a, kNpcRow); }, {none, false, false, false, true},
       {none, text(kNpcMorphtargetText), text(kNpcNipplesText)}},
      {"tools unlinked: the plain body's options need them", [](App& a) { load_game_body(a, kPlainRow, false); },
       {plain_overlay, false, true, false, false}, {tools, tools, tools}},
      {"tools unlinked, NPC: only the mesh blocker changes", [](App& a) { load_game_body(a, kNpcRow, false); },
       {none, false, false, false, false}, {tools, text(kNpcMorphtargetText), text(kNpcNipplesText)}},
      {"imported with a .morphtarget", [&](App& a) { load_imported_body(a, scratch.root() / "with", true); },
       {none, true, true, false, true}, {none, none, text(kImportedNipplesText)}},
      {"imported without one", [&](App& a) { load_imported_body(a, scratch.root() / "without", false); },
       {none, true, false, false, true}, {none, text(kImportedNoMorphtargetText), text(kImportedNipplesText)}},
  };
  for (const Case& c : cases) {
    App app;
    c.load(app);
    const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
    ASSERT_TRUE(availability) << c.name;
    EXPECT_EQ(*availability, c.availability) << c.name;
    EXPECT_EQ(export_option_blockers(*availability), c.blockers) << c.name;
  }
  App unloaded;
  EXPECT_EQ(export_body_availability(unloaded), std::nullopt);
}

TEST(ExportBodyFiles, ListsNamesAndFormats) {
  const std::optional<std::string> overlay = "genitals\\i0_000_pwa_base__nipple.mesh";
  const fs::path body = "/out/body.mesh";
  struct Case {
    std::string name;
    fs::path path;
    ExportChoices choices;
    std::optional<std::string> overlay;
    std::vector<fs::path> files;
  };
  const Case cases[] = {
      {"mesh with both", body, {ExportFormat::Mesh, true, true}, overlay,
       {"/out/body.mesh", "/out/body.morphtarget", "/out/i0_000_pwa_base__nipple.mesh"}},
      {"glb never writes a morphtarget", "/out/body.glb", {ExportFormat::Glb, true, true}, overlay,
       {"/out/body.glb", "/out/i0_000_pwa_base__nipple.glb"}},
      {"overlay asked but the body has none", body, {ExportFormat::Mesh, false, true}, std::nullopt, {body}},
      {"an overlay without a stem is \"nipple\"", body, {ExportFormat::Glb, false, true}, "genitals\\", {body, "/out/nipple.glb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(list_body_export_files(c.path, c.choices, c.overlay), c.files) << c.name;

  App app;
  EXPECT_EQ(default_export_file_name(app, ExportFormat::Glb), "body.glb");
  load_game_body(app, kPlainRow);
  EXPECT_EQ(default_export_file_name(app, ExportFormat::Mesh), "t0_000_pwa_base__full.mesh");

  EXPECT_EQ(export_format_from_extension("a/b.MESH"), ExportFormat::Mesh);
  EXPECT_EQ(export_format_from_extension("b.Glb"), ExportFormat::Glb);
  EXPECT_EQ(export_format_from_extension("b.obj"), std::nullopt);
  EXPECT_EQ(export_format_from_extension("b"), std::nullopt);
}

TEST(ExportBodyFiles, TheWindowsWritesFollowTheChoices) {
  App app;
  load_game_body(app, kPlainRow);
  using Names = std::vector<std::string>;
  EXPECT_EQ(export_window_writes(app),
            (Names{"t0_000_pwa_base__full.mesh", "t0_000_pwa_base__full.morphtarget", "i0_000_pwa_base__nipple.mesh"}));
  app.build.export_choices.format = ExportFormat::Glb;
  EXPECT_EQ(export_window_writes(app), (Names{"t0_000_pwa_base__full.glb", "i0_000_pwa_base__nipple.glb"}));
  app.build.export_choices.format = ExportFormat::Mesh;
  EXPECT_EQ(export_window_writes(app).size(), 3U) << "switching back restores the stored tick";
  load_game_body(app, kNpcRow);
  EXPECT_EQ(export_window_writes(app), (Names{"t0_000_ma_base__full.mesh"}));
}

TEST(ExportBodyText, DescribesOneAndThreeFiles) {
  EXPECT_EQ(describe_body_export({}), "Nothing exported");
  EXPECT_EQ(describe_body_export({"/out/body.glb"}), "Exported body to /out/body.glb");
  EXPECT_EQ(describe_body_export({"/out/body.mesh", "/out/body.morphtarget", "/out/i0_000_pwa_base__nipple.mesh"}),
            "Exported body to /out/body.mesh, with body.morphtarget and i0_000_pwa_base__nipple.mesh");
}

// The tool's checks as one text: "{format} {morphtarget} {nipples}", or the refusal.
std::string parsed(const App& app, const Json& arguments, const fs::path& path) {
  const auto result = parse_export_body_args(app, arguments, path);
  if (!result) return result.error();
  return fmt::format("{} {} {}", export_format_name(result->format), result->include_morphtarget,
                     result->include_nipples);
}

TEST(ExportBodyArguments, TheToolsChecksInOrder) {
  App app;
  load_game_body(app, kPlainRow);
  struct Case {
    std::string name;
    fs::path path;
    Json arguments;
    std::string result;
  };
  const auto ok = [](ExportFormat format, bool morphtarget, bool nipples) {
    return fmt::format("{} {} {}", export_format_name(format), morphtarget, nipples);
  };
  const auto refused = [](std::string t) { return t; };
  const Case cases[] = {
      {"a .glb path with format mesh", "/out/b.glb", {{"format", "mesh"}}, refused("path does not end in .mesh")},
      {"no extension with format GLB", "/out/b", {{"format", "GLB"}}, ok(ExportFormat::Glb, false, false)},
      {"format obj", "/out/b.glb", {{"format", "obj"}}, refused("unknown format `obj`; use mesh or glb")},
      {"no extension, no format", "/out/b", Json::object(), refused("path must end in .mesh or .glb (or pass format)")},
      {"a format that is not a string counts as absent", "/out/b.mesh", {{"format", 1}, {"include_nipples", "yes"}},
       ok(ExportFormat::Mesh, false, false)},
      {"include_morphtarget with glb", "/out/b.glb", {{"include_morphtarget", true}},
       refused("include_morphtarget needs format mesh")},
      {"both flags with mesh", "/out/b.mesh", {{"include_morphtarget", true}, {"include_nipples", true}},
       ok(ExportFormat::Mesh, true, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(app, c.arguments, c.path), c.result) << c.name;

  const Json both = {{"include_morphtarget", true}, {"include_nipples", true}};
  load_game_body(app, kNpcRow);
  EXPECT_EQ(parsed(app, both, "/out/b.mesh"),
            refused(fmt::format("include_morphtarget: {}", kNpcMorphtargetText)));
  EXPECT_EQ(parsed(app, {{"include_nipples", true}}, "/out/b.mesh"),
            refused(fmt::format("include_nipples: {}", kNpcNipplesText)));
  EXPECT_EQ(parsed(app, Json::object(), "/out/b.mesh"), ok(ExportFormat::Mesh, false, false));
  app.shaping.loaded.reset();
  EXPECT_EQ(parsed(app, Json::object(), "/out/b.mesh"), refused("load a body first"));
  EXPECT_EQ(parsed(app, Json::object(), "/out/b"),
            refused("path must end in .mesh or .glb (or pass format)"))
      << "the format checks come before the body";
}

// The window drawn in a headless toolkit window.
struct Window {
  App app;
  gui::testing::HeadlessWindow window{{520.0f, 474.0f}};
  ExportBodyAction action = ExportBodyAction::Nothing;
  void frame() {
    window.frame([&] { action = show_export_body_window(app); });
  }
  const gui::WidgetRow* find(std::string_view label, std::string_view role = {}) { return window.find(label, role); }
  bool shows_text(std::string_view value) {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value && *row.value == value) return true;
    return false;
  }
  void click(std::string_view label) {
    const gui::WidgetRow* row = find(label);
    ASSERT_NE(row, nullptr) << label;
    window.context().recorder().queue_request({row->id, gui::AccessAction::Click});
    frame();
  }
};

TEST(ExportBodyWindow, OptionsWritesAndNote) {
  Window w;
  w.frame();
  EXPECT_TRUE(w.window.widgets().rows.empty()) << "nothing without a body";

  load_game_body(w.app, kPlainRow);
  w.frame();
  ASSERT_NE(w.find("Include morphtarget"), nullptr);
  EXPECT_TRUE(w.find("Include morphtarget")->enabled);
  EXPECT_EQ(w.find("Include morphtarget")->toggled, true);
  EXPECT_TRUE(w.shows_text("t0_000_pwa_base__full.mesh, t0_000_pwa_base__full.morphtarget, i0_000_pwa_base__nipple.mesh"));
  EXPECT_TRUE(w.shows_text("Side by side, in the folder you pick; the morphtarget takes the body file's name."));
  EXPECT_TRUE(w.shows_text("Player body (feminine), with the sliders as they are now."));

  // glb: the morphtarget box greys out unticked, the stored tick stays
  w.click("glTF (.glb)");
  w.frame();
  EXPECT_EQ(w.app.build.export_choices.format, ExportFormat::Glb);
  EXPECT_FALSE(w.find("Include morphtarget")->enabled);
  EXPECT_EQ(w.find("Include morphtarget")->toggled, false);
  EXPECT_TRUE(w.app.build.export_choices.include_morphtarget);
  EXPECT_TRUE(w.shows_text("Side by side, in the folder you pick."));

  // an NPC body: one file, no note, both boxes disabled
  load_game_body(w.app, kNpcRow);
  w.app.build.export_choices.format = ExportFormat::Mesh;
  w.frame();
  EXPECT_FALSE(w.find("Include morphtarget")->enabled);
  EXPECT_FALSE(w.find("Include nipple shape")->enabled);
  EXPECT_TRUE(w.shows_text("t0_000_ma_base__full.mesh"));
  EXPECT_FALSE(w.shows_text("Side by side, in the folder you pick."));
}

TEST(ExportBodyWindow, ExportIsDisabledWithoutToolsForMeshAndWhileBusy) {
  Window w;
  load_game_body(w.app, kPlainRow, false);
  w.frame();
  EXPECT_FALSE(w.find("EXPORT...")->enabled) << "a .mesh needs the tools";
  w.app.build.export_choices.format = ExportFormat::Glb;
  w.frame();
  EXPECT_TRUE(w.find("EXPORT...")->enabled) << "a .glb does not";
  w.app.tasks.busy = "Building mod...";
  w.frame();
  EXPECT_FALSE(w.find("EXPORT...")->enabled) << "one task at a time";
  w.click("EXPORT...");
  EXPECT_EQ(w.action, ExportBodyAction::Nothing);
  w.app.tasks.busy.reset();
  w.click("EXPORT...");
  EXPECT_EQ(w.action, ExportBodyAction::Export);
  w.click("CANCEL");
  EXPECT_EQ(w.action, ExportBodyAction::Cancel);
}

// The window in its row of the secondary windows, on the recording host of an App made as the
// program makes it.
TEST(ExportBodyWindow, ExportAndCancelCloseTheWindowAndExportAsksForAFile) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  App& app = headless.app();
  // Without a game the Settings window opens at start; only the window under test shows.
  app.windows.settings.reset();
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  const auto frame = [&] {
    ctx->shown.clear();
    window.frame([&] { tvl::app::show_windows(app); });
  };
  const auto click = [&](std::string_view label) {
    const gui::WidgetRow* row = window.find(label, "button");
    ASSERT_NE(row, nullptr) << label;
    window.context().recorder().queue_request({row->id, gui::AccessAction::Click});
    frame();
  };

  // the open flag without a body shows nothing and is dropped
  windows::open(app.windows.export_body);
  frame();
  EXPECT_TRUE(ctx->shown.empty());
  EXPECT_FALSE(app.windows.export_body.has_value());

  load_game_body(app, kNpcRow, false);
  app.build.export_choices.format = ExportFormat::Glb;
  windows::open(app.windows.export_body);
  frame();
  ASSERT_EQ(ctx->shown.size(), 1U);
  EXPECT_EQ(ctx->shown[0].options.title, "Export Body - Corvane");
  EXPECT_EQ(ctx->shown[0].options.inner_size, (gui::Vec2{520.0f, 474.0f}));

  const StatusMessage before = app.tasks.status;
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  click("EXPORT...");
  EXPECT_FALSE(app.windows.export_body.has_value());
  EXPECT_EQ(windows::peek_dialog_answer(), std::nullopt) << "the save dialog was asked";
  EXPECT_EQ(app.tasks.status, before) << "a cancelled dialog changes nothing";
  EXPECT_FALSE(app.tasks.busy);

  windows::open(app.windows.export_body);
  frame();
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  click("CANCEL");
  EXPECT_FALSE(app.windows.export_body.has_value());
  EXPECT_TRUE(windows::peek_dialog_answer().has_value()) << "no dialog after CANCEL";
  windows::clear_dialog_answer();
}

}  // namespace tvl::app::build::export_body_test
