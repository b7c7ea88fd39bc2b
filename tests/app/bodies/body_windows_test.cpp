/*
 * Checks the windows for importing and editing bodies, from their text and readiness rules up to
 * clicks on their buttons. The rule tests pass hand-made forms to plain functions. The window
 * tests place a form in the App's window state, draw a frame on a fake host that records which
 * windows were shown, and then look at the widget rows or at the form. An empty optional means the
 * window is closed, so cancelling, a system close and a finished action are all seen by the form
 * being gone. A click needs an earlier frame, since the widget is looked up among those last
 * drawn.
 */
#include "app/bodies/body_windows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/bodies/edit_body_window.h"
#include "app/bodies/import_body_window.h"
#include "app/kit/windows/file_dialog.h"
#include "app/kit/windows/secondary.h"
#include "red4/shared_types.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::bodies::body_windows_test {

namespace fs = std::filesystem;

// GAME_BODIES rows: female V's plain body, an NPC woman's.
constexpr size_t kPlainRow = 0, kMaleRow = 3, kNpcWomanRow = 4;

// Defaults to the row that needs least care: ticked, with a known target and no morphtarget. Tests
// that need a guessed target turn replaces_known off afterwards.
ImportCandidate candidate(std::string name, size_t replaces, bool ticked = true, bool morphtarget = false) {
  return {.source_kind = SourceKind::InArchive, .source = "/mods/bodies.archive", .name = std::move(name),
          .replaces = replaces, .replaces_known = true, .has_morphtarget = morphtarget, .ticked = ticked};
}

ImportDialogState dialog(std::string source, std::vector<ImportCandidate> rows = {},
                         std::optional<std::string> error = {}) {
  return ImportDialogState{std::move(source), std::move(rows), std::move(error)};
}

TEST(ImportBodyRules, ReadinessAndTheImportHover) {
  ImportDialogState state = dialog("/mods/bodies.archive");
  EXPECT_FALSE(import_rows_ready(state));
  EXPECT_EQ(import_button_hover(state), "Tick at least one body, and give each a name");
  // The second name is blank and its row ticked, which alone blocks the import. Unticking it below
  // is enough to make the form ready, so names of unticked rows do not count.
  state.candidates = {candidate("Curvy", kPlainRow), candidate("   ", kMaleRow)};
  EXPECT_FALSE(import_rows_ready(state));
  EXPECT_EQ(import_button_hover(state), "Tick at least one body, and give each a name");
  state.candidates[1].ticked = false;
  EXPECT_TRUE(import_rows_ready(state));
  EXPECT_EQ(import_button_hover(state), "Import the ticked bodies");
  // The remaining ticked row goes too, and a form with no ticks is not ready however good its
  // names are.
  state.candidates[0].ticked = false;
  EXPECT_FALSE(import_rows_ready(state));
}

TEST(ImportBodyRules, TheFemaleMorphtargetNote) {
  struct Case {
    std::string name;
    ImportCandidate row;
    bool shown;
  };
  // The note needs three things at once: a ticked row, the feminine player body as target, and no
  // morphtarget. Each later case breaks one of them.
  const Case cases[] = {
      {"ticked plain female without morphtarget", candidate("a", kPlainRow), true},
      {"unticked", candidate("a", kPlainRow, false), false},
      {"with its morphtarget", candidate("a", kPlainRow, true, true), false},
      {"an NPC woman never", candidate("a", kNpcWomanRow), false},
      {"male V", candidate("a", kMaleRow), false},
  };
  for (const Case& c : cases) {
    const ImportDialogState state = dialog("x", {c.row});
    EXPECT_EQ(female_morphtarget_note_shown(state), c.shown) << c.name;
  }
}

TEST(ImportBodyRules, TheEmptyNote) {
  // A scan error takes the place of the general note, so a file that could not be read is not
  // reported as one without bodies.
  EXPECT_EQ(import_body_empty_note(dialog("x", {}, "bad archive header")), "Could not read it: bad archive header");
  EXPECT_EQ(import_body_empty_note(dialog("x")),
            "No replacement for a known body found. Mods that add bodies under new paths (ArchiveXL body types) "
            "cannot be imported yet.");
}

TEST(EditBodyRules, NotesSkinHoversAndSave) {
  EXPECT_EQ(edit_body_note(edit_body_change::Unchanged{}), std::nullopt);
  EXPECT_EQ(edit_body_note(edit_body_change::NewSource{"x"}), "Saving imports the body again from the new path.");
  EXPECT_EQ(edit_body_note(edit_body_change::ReplacesChanged{}), "Saving imports the body again under the new body.");

  // This part ends the hover in all three cases; what varies is the text put before it.
  const std::string base =
      "Skin texture for the preview: a .png, a game .xbm, or a mod .archive to find the body's skin in. Leave empty "
      "to use the one the body's materials name.";
  EditBodyForm form;
  // A skin of blanks counts as empty: no path is shown, and the automatic skin is not mentioned
  // although one is set.
  form.skin = "   ";
  form.auto_skin = "C:\\mods\\skin.xbm";
  EXPECT_EQ(skin_hover_text(form), base);
  // The blanks around the path are trimmed before it is compared with auto_skin, so it still
  // counts as found automatically. The next path differs from auto_skin and loses that sentence.
  form.skin = " C:\\mods\\skin.xbm ";
  EXPECT_EQ(skin_hover_text(form), "C:\\mods\\skin.xbm\n\nFound automatically. " + base);
  form.skin = "/home/u/skin.png";
  EXPECT_EQ(skin_hover_text(form), "/home/u/skin.png\n\n" + base);

  form.name = "  ";
  EXPECT_EQ(save_button_hover(form), "Give it a name");
  form.name = "Curvy";
  EXPECT_EQ(save_button_hover(form), "Keep the changes (a new file or target imports it again)");
}

// The App without a game on the recording host.
struct Host {
  // Comes before the App, which is built with it. The pointer is shared, so the tests can read
  // what the App showed and plan system closes.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  Host() {
    // Without a game the Settings window opens at start; only the window under test shows.
    app().windows.settings.reset();
  }
  App& app() { return headless.app(); }
  void frame() {
    // Cleared first, so that the list holds the windows of this frame and its size can be checked.
    ctx->shown.clear();
    window.frame([&] { tvl::app::show_windows(app()); });
  }
  const gui::WidgetRow* find(std::string_view label, std::string_view role = {}) { return window.find(label, role); }
  // Clicks through an accessibility request instead of a mouse position, and draws the frame that
  // handles it. A missing widget ends this helper but not the calling test.
  void click(std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = find(label, role);
    ASSERT_NE(row, nullptr) << label;
    window.context().recorder().queue_request({row->id, gui::AccessAction::Click});
    frame();
  }
};

TEST(ImportBodyWindow, HostSizesAndOneCandidateIsTickedAndDisabled) {
  struct Case {
    size_t candidates;
    float height;
  };
  // The height grows by 36 for each row after the first and stops at seven rows: 3 rows give 290 +
  // 2 * 36 = 362, and 7 give 290 + 6 * 36 = 506, which 9 rows keep. No rows take the height of
  // one.
  for (const Case c : {Case{0, 290.0f}, Case{1, 290.0f}, Case{3, 362.0f}, Case{7, 506.0f}, Case{9, 506.0f}}) {
    Host h;
    ImportDialogState state = dialog("/mods/bodies.archive");
    for (size_t i = 0; i < c.candidates; ++i) state.candidates.push_back(candidate(fmt::format("Body {}", i), kMaleRow));
    h.app().windows.import_body = state;
    h.frame();
    ASSERT_EQ(h.ctx->shown.size(), 1u);
    EXPECT_EQ(h.ctx->shown[0].options.title, "Import Body - Corvane");
    EXPECT_EQ(h.ctx->shown[0].options.inner_size, (gui::Vec2{760.0f, c.height})) << c.candidates;
    // With a single body there is nothing to choose, so its box is ticked and locked, and IMPORT
    // is ready at once.
    if (c.candidates == 1) {
      const gui::WidgetRow* tick = h.find("Import Body 0", "checkbox");
      ASSERT_NE(tick, nullptr);
      EXPECT_FALSE(tick->enabled);
      EXPECT_EQ(tick->toggled, true);
      EXPECT_TRUE(h.find("IMPORT", "button")->enabled);
    }
  }
}

TEST(ImportBodyWindow, RowsNamesNotesAndCancel) {
  Host h;
  ImportDialogState state = dialog("/mods/bodies.archive");
  state.candidates = {candidate("Curvy", kPlainRow), candidate("Slim", kMaleRow), candidate("Other", kNpcWomanRow)};
  // An unknown target makes this row show a combo box to choose from.
  state.candidates[2].replaces_known = false;
  // The form is copied into the App. Later changes have to go through the App's copy, as the local
  // one no longer has any effect.
  h.app().windows.import_body = state;
  h.frame();
  EXPECT_NE(h.find("Name for Player body (feminine)", "textinput"), nullptr);
  EXPECT_NE(h.find("Import Slim", "checkbox"), nullptr);
  EXPECT_TRUE(h.find("Import Slim", "checkbox")->enabled);
  EXPECT_EQ(h.find("Morphtarget", "label"), nullptr);  // labels carry their text as value
  const std::string note =
      "Female V is drawn through a .morphtarget. If this body mod ships one, put it next to the .mesh (same name) and "
      "import again.";
  // Searches by value, because a lookup by label finds no label widget, as the check above shows.
  auto has_label = [&](std::string_view text) {
    for (const gui::WidgetRow& row : h.window.widgets().rows)
      if (row.role == "label" && row.value == text) return true;
    return false;
  };
  EXPECT_TRUE(has_label(note));
  EXPECT_TRUE(has_label("none"));
  // The guessed row has its combo box showing the chosen body.
  bool combo = false;
  for (const gui::WidgetRow& row : h.window.widgets().rows)
    if (row.role == "combobox" && row.value == "NPC woman (average)") combo = true;
  EXPECT_TRUE(combo);

  // Unticking the female row hides the note; a blank name disables IMPORT.
  h.click("Import Curvy", "checkbox");
  // The click was handled during its own frame, so one more frame is drawn to have the widgets
  // follow the new tick.
  h.frame();
  EXPECT_FALSE(h.app().windows.import_body->candidates[0].ticked);
  EXPECT_FALSE(has_label(note));
  // The row is still ticked, so blanking its name is enough to block the import.
  h.app().windows.import_body->candidates[1].name = "  ";
  h.frame();
  EXPECT_FALSE(h.find("IMPORT", "button")->enabled);

  h.click("CANCEL", "button");
  EXPECT_FALSE(h.app().windows.import_body.has_value());
}

TEST(ImportBodyWindow, AScanErrorShowsItsNoteOverTheHeaderRow) {
  Host h;
  h.app().windows.import_body = dialog("/mods/broken.archive", {}, "bad archive header");
  h.frame();
  bool note = false, header = false;
  for (const gui::WidgetRow& row : h.window.widgets().rows) {
    // The header stays even without rows, so the note does not replace the whole table.
    if (row.value == "Could not read it: bad archive header") note = true;
    if (row.value == "Replaces") header = true;
  }
  EXPECT_TRUE(note);
  EXPECT_TRUE(header);
  EXPECT_FALSE(h.find("IMPORT", "button")->enabled);
}

TEST(ImportBodyWindow, ASystemCloseDropsTheForm) {
  Host h;
  h.app().windows.import_body = dialog("/mods/bodies.archive", {candidate("A", kMaleRow)});
  // The close is planned before the frame, and the frame that sees it must drop the form.
  h.ctx->system_closes.insert(windows::window_viewport(windows::WindowId::ImportBody));
  h.frame();
  EXPECT_FALSE(h.app().windows.import_body.has_value());
}

// Builds the form from a stored record of the plain feminine body. A test that wants no change has
// to repeat this source path and target, as the form is compared with its record.
EditBodyForm form_for(const fs::path& root) {
  const settings::ImportedBody record{"Curvy", std::string(red4::GAME_BODIES[kPlainRow].depot_path), root,
                                      fs::path("/mods/curvy.archive"), std::nullopt, std::nullopt};
  return edit_body_form(record);
}

TEST(EditBodyWindow, SizeAndNoteFollowTheChange) {
  struct Case {
    std::string name;
    std::string source;
    size_t replaces;
    float height;
    std::optional<std::string> note;
  };
  // A note adds 28 to the height, from 324 to 352, whichever change caused it.
  const Case cases[] = {
      {"unchanged", "/mods/curvy.archive", kPlainRow, 324.0f, std::nullopt},
      {"new source", "/mods/other.archive", kPlainRow, 352.0f, "Saving imports the body again from the new path."},
      {"replaces changed", "/mods/curvy.archive", kMaleRow, 352.0f, "Saving imports the body again under the new body."},
  };
  for (const Case& c : cases) {
    Host h;
    // The root lies inside the test's scratch folder, away from real user data.
    EditBodyForm form = form_for(h.headless.scratch() / "curvy");
    form.source = c.source;
    form.replaces = c.replaces;
    h.app().windows.edit_body = form;
    h.frame();
    ASSERT_EQ(h.ctx->shown.size(), 1u);
    EXPECT_EQ(h.ctx->shown[0].options.title, "Edit Body - Corvane");
    EXPECT_EQ(h.ctx->shown[0].options.inner_size, (gui::Vec2{600.0f, c.height})) << c.name;
    bool found = false;
    for (const gui::WidgetRow& row : h.window.widgets().rows)
      if (c.note && row.value == *c.note) found = true;
    EXPECT_EQ(found, c.note.has_value()) << c.name;
    EXPECT_NE(h.find("Name", "textinput"), nullptr);
  }
}

TEST(EditBodyWindow, SaveNeedsANameAndTheFolderButtonTakesTheQueuedFile) {
  Host h;
  h.app().windows.edit_body = form_for(h.headless.scratch() / "curvy");
  h.app().windows.edit_body->name = " ";
  h.frame();
  EXPECT_FALSE(h.find("SAVE", "button")->enabled);
  h.app().windows.edit_body->name = "Curvy";
  // The answer is queued before the click, because the button asks for a file while the frame is
  // drawn and takes the waiting answer.
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({"/mods/skins/skin.png"}));
  h.click("Pick a skin texture (.png or .xbm) or a mod .archive", "button");
  EXPECT_EQ(h.app().windows.edit_body->skin, "/mods/skins/skin.png");
  // The name was mended after the first check, and this frame draws SAVE from it.
  h.frame();
  EXPECT_TRUE(h.find("SAVE", "button")->enabled);
  h.click("CANCEL", "button");
  EXPECT_FALSE(h.app().windows.edit_body.has_value());
}

// IMPORT and SAVE are one function each, shared by the buttons and the agents' answers: a
// refusal keeps the window with what it holds; the buttons take the same way.
TEST(BodyWindowActions, RefusalsKeepTheWindowAndTheButtonsShareTheAction) {
  Host h;
  App& app = h.app();
  // With no window open both actions answer with an error and do not touch a missing form.
  EXPECT_EQ(import_ticked_bodies(app).error(), "the Import Body window is not open");
  EXPECT_EQ(save_edited_body(app).error(), "the Edit Body window is not open");

  app.windows.import_body = dialog("/mods/bodies.archive", {candidate("Curvy", kPlainRow), candidate(" ", kMaleRow)});
  // The blank second name refuses the whole import, including the good first row. The checks below
  // make sure that both rows and the blank name are still there to be corrected.
  EXPECT_EQ(import_ticked_bodies(app).error(), "tick at least one body, and give each a name");
  ASSERT_TRUE(app.windows.import_body);
  ASSERT_EQ(app.windows.import_body->candidates.size(), 2u);
  EXPECT_EQ(app.windows.import_body->candidates[1].name, " ");
  app.windows.import_body->candidates[1].ticked = false;
  // Draws the mended form first, so that the click finds an enabled IMPORT button.
  h.frame();
  h.click("IMPORT", "button");
  EXPECT_FALSE(app.windows.import_body.has_value());

  app.windows.edit_body = form_for(h.headless.scratch() / "curvy");
  // A tab counts as blank, just like spaces.
  app.windows.edit_body->name = "\t";
  EXPECT_EQ(save_edited_body(app).error(), "the name cannot be empty");
  ASSERT_TRUE(app.windows.edit_body);
  EXPECT_EQ(app.windows.edit_body->name, "\t");
  // The record keeps its old label, so a refused save has changed nothing behind the form.
  EXPECT_EQ(app.windows.edit_body->record.label, "Curvy");
  app.windows.edit_body->name = "Curvy";
  h.frame();
  h.click("SAVE", "button");
  EXPECT_FALSE(app.windows.edit_body.has_value());
}

}  // namespace tvl::app::bodies::body_windows_test
