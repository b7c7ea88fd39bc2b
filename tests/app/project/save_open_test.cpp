/*
 * Exercises saving, opening and resetting a project, and checks what the user would see: the
 * status message, the project path, the file on disk and the values held in App. Save tests run
 * save_project_to and read the result back with read_project_file, while open tests write TOML
 * text and hand it to open_project_from. show_outcome follows each of these calls, because the
 * status the tests read comes from the returned outcome. The saved fingerprint is the baseline
 * against which has_unsaved_changes judges the current state. Dialogs are answered by a queued
 * answer or a swapped-in runner, both of which live outside the fixture's App.
 */
#include "app/project/commands.h"
#include "app/project/open.h"
#include "app/project/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/slider_sets.h"
#include "app/project/fingerprint.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/log_capture.h"
#include "tests/app/project/project_fixture.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::project::save_open_test {
namespace {

namespace fs = std::filesystem;

using fixture::kFemale;
using fixture::kNpc;
using fixture::ProjectFixture;
using fixture::shapes_set_text;

TEST(SaveProject, WithoutABodySaysSoAndWritesNothing) {
  ProjectFixture f;
  // A fresh fixture has no body loaded, so the save ends before the target is touched; the absent
  // file shows that this check comes ahead of any write.
  show_outcome(f.app, save_project_to(f.app, f.temp / "p.corv"));
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Error, "Load a body before saving"}));
  EXPECT_FALSE(fs::exists(f.temp / "p.corv"));
  save_project_dialog(f.app, true);  // no dialog either
  EXPECT_EQ(f.app.tasks.status.text, "Load a body before saving");
}

TEST(SaveProject, CapturesTheStateAndMakesTheFileTheSavedProject) {
  ProjectFixture f;
  f.load_imported();
  f.app.shaping.slider_values["hips"] = 0.5f;
  f.app.build.mod_name = "my mod";
  f.app.body_list.include_map[kNpc] = false;                                  // explicitly unticked
  f.app.body_list.other_bodies[body_key(f.imported())] = {"Shapes", "x.corvs", {{"hips", 1.0f}}};  // own key: not written
  f.app.body_list.other_bodies["/gone/folder"] = {"Shapes", "x.corvs", {{"hips", 1.0f}}};          // no row: not written
  f.app.body_list.other_bodies[kNpc] = {"Other", "/o.corvs", {{"waist", 0.25f}}};
  // A made-up baseline that the real state is not expected to match. has_unsaved_changes can turn
  // false below only if the save puts the current fingerprint in its place.
  f.app.project.saved_fingerprint = 1;
  const fs::path target = f.temp / "p.corv";
  show_outcome(f.app, save_project_to(f.app, target));
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Saved " + target.string()}));
  EXPECT_EQ(f.app.project.path, target);
  EXPECT_EQ(f.app.settings.last_project, target);
  EXPECT_FALSE(has_unsaved_changes(f.app));
  // Entries are left out on writing only. The save does not prune the app's own map, so what was
  // set up for a body without a row is still there afterwards.
  EXPECT_TRUE(f.app.body_list.other_bodies.contains("/gone/folder"));
  testing::expect_tomllib_agrees({target});
  const auto read = read_project_file(target);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->body, (ProjectBody{"Mine", kFemale, f.folder}));
  ASSERT_TRUE(read->config);
  EXPECT_EQ(read->config->name, "Shapes");
  EXPECT_EQ(read->values.at("hips"), 0.5f);
  EXPECT_EQ(read->output, (ProjectOutput{"my mod", "archive", "deploy", true}));
  ASSERT_EQ(read->include.size(), f.app.body_list.include_map.size()) << "one element per ticked or unticked row";
  // Looked up by label, since only the last position is checked for order. The ASSERT_NE that
  // follows has to end the test when nothing is found, because dereferencing the end iterator is
  // undefined.
  const auto woman = std::find_if(read->include.begin(), read->include.end(),
                                  [](const ProjectInclude& element) { return element.label == "Woman"; });
  ASSERT_NE(woman, read->include.end());
  // A body of the game has no imported folder, hence the nullopt where the saved body above
  // carries f.folder. The false is the tick taken off before the save: an unticked row is written
  // out, not skipped.
  EXPECT_EQ(*woman, (ProjectInclude{"Woman", kNpc, std::nullopt, false}));
  EXPECT_EQ(read->include.back().label, "Mine") << "body-list order";
  // Three entries went in. The one under the loaded body's own key and the one without a row are
  // dropped, so 3 - 2 = 1 remains, the one for kNpc.
  ASSERT_EQ(read->other_bodies.size(), 1u);
  EXPECT_EQ(read->other_bodies[0].body.label, "Woman");
  EXPECT_TRUE(read->groups.contains("female_v"));
  EXPECT_TRUE(read->groups.contains("male_v"));
  EXPECT_EQ(project_title(f.app), "p.corv");
}

TEST(SaveProject, WithoutASelectedSetWritesNoConfig) {
  ProjectFixture f;
  f.load_imported();
  // Values do not depend on a selected set: with the selection gone the config is missing from the
  // file, yet hips = 0.5 is still written.
  f.app.shaping.selected_slider_set.reset();
  f.app.shaping.slider_values["hips"] = 0.5f;
  show_outcome(f.app, save_project_to(f.app, f.temp / "p.corv"));
  const auto read = read_project_file(f.temp / "p.corv");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->config);
  EXPECT_EQ(read->values.at("hips"), 0.5f);
  testing::expect_tomllib_agrees({f.temp / "p.corv"});
}

TEST(SaveProject, RefusesProtectedTargetsBeforeWritingAnything) {
  ProjectFixture f;
  f.load_imported();
  fs::create_directories(f.temp / "game");
  f.app.env.game = red4::GameInstall{f.temp / "game", false};
  // On Linux this link names the running test binary, so its parent is the program folder of this
  // very process.
  const fs::path program_folder = fs::read_symlink("/proc/self/exe").parent_path();
  // One target lies in the game folder, the other beside the program. Neither the file nor a .tmp
  // neighbour may appear, which puts the refusal ahead of the temporary file. The project path
  // stays empty, so a refused target does not become the current project.
  for (const fs::path& target : {f.temp / "game" / "p.corv", program_folder / "refused-project.corv"}) {
    show_outcome(f.app, save_project_to(f.app, target));
    EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Error) << target;
    EXPECT_TRUE(f.app.tasks.status.text.starts_with("unsupported: refusing to write ")) << f.app.tasks.status.text;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    EXPECT_FALSE(f.app.project.path);
  }
}

TEST(SaveProject, AFailedWriteKeepsTheProjectPathAndTheOldFile) {
  ProjectFixture f;
  f.load_imported();
  const fs::path old = f.temp / "old.corv";
  show_outcome(f.app, save_project_to(f.app, old));
  const std::string old_text = testing::read_text(old);
  // A folder with content stands at the target's name. A file cannot be renamed over a folder, and
  // the content also keeps it from being removed like an empty one, so the write has to fail.
  fs::create_directories(f.temp / "folder.corv" / "inside");
  // Changed after the good save, so the state has left the baseline. If the failed save took a new
  // fingerprint anyway, has_unsaved_changes would be false below and the edit could be lost
  // without a prompt.
  f.app.shaping.slider_values["hips"] = 0.75f;
  show_outcome(f.app, save_project_to(f.app, f.temp / "folder.corv"));
  EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(f.app.tasks.status.text.starts_with("Could not save: ")) << f.app.tasks.status.text;
  EXPECT_EQ(f.app.project.path, old);
  EXPECT_TRUE(has_unsaved_changes(f.app));
  EXPECT_EQ(testing::read_text(old), old_text);
}

// A project text for the imported body with the given extra top-level keys and tables.
std::string project_text(const ProjectFixture& f, std::string_view format_line, std::string_view config_path,
                         std::string_view tail = {}) {
  // The format line comes first because TOML takes a key as top-level only before the first table
  // header. Paths stand in single quotes, where a backslash is plain text. The tail follows the
  // open [config] table, so it has to begin with a header of its own, or its keys would land in
  // [config].
  return fmt::format(
      "{}\n[body]\nlabel = \"Mine\"\ndepot_path = '{}'\nimported = '{}'\n\n[config]\nname = \"Shapes\"\npath = '{}'\n{}",
      format_line, kFemale, f.folder.string(), config_path, tail);
}

TEST(OpenProject, RestoresAnImportedBodyWithinTheCall) {
  ProjectFixture f;
  testkit::LogCapture log;
  // Nearly every value here is out of range, not a number, empty, unknown or given twice, so one
  // opening covers the repair of each. The tail reaches fmt as an argument, not as the format
  // string, which is why {NPC} and {FEMALE} come through literally.
  const fs::path path = f.write_project(
      "p.corv", project_text(f, "format_version = 4", (f.temp / "configs" / "shapes.corvs").string(),
                             "\n[values]\nhips = 5.0\nwaist = nan\nunknown = 0.5\n\n[output]\nmod_name = \"\"\n"
                             "layout = \"redmod\"\ntab = \"export\"\nunique_v_rig = false\n\n[wardrobe]\nregex = \"\"\n"
                             "\n[[include]]\nlabel = \"W\"\ndepot_path = '{NPC}'\ninclude = true\n"
                             "\n[[include]]\nlabel = \"W\"\ndepot_path = '{NPC}'\ninclude = false\n"
                             "\n[[other_bodies]]\n[other_bodies.body]\nlabel = \"NoConfig\"\ndepot_path = '{NPC}'\n"
                             "\n[groups.\"Female V\".physics]\nbreasts = 5.0\nglutes = -1.0\nwardrobe = nan\n"
                             "\n[groups.\"Female V\".wardrobe.params]\nneighbors = 0\n"
                             "\n[groups.'npc:{FEMALE}'.physics]\nbreasts = 0.5\n"));
  std::string text = testing::read_text(path);
  // Each round swaps one placeholder for the real depot path, 5 characters for {NPC} and 8 for
  // {FEMALE}, and the loop ends when none is found. The paths must not contain the placeholder, or
  // it would never end.
  for (size_t at; (at = text.find("{NPC}")) != std::string::npos;) text.replace(at, 5, kNpc);
  for (size_t at; (at = text.find("{FEMALE}")) != std::string::npos;) text.replace(at, 8, kFemale);
  testing::write_text(path, text);
  f.app.wardrobe.scan_regex = "keep";
  // A leftover from before the opening. It has to be gone afterwards, which shows that the
  // project's bodies replace the map and are not merged into it.
  f.app.body_list.other_bodies["base\\old.mesh"] = {};
  show_outcome(f.app, open_project_from(f.app, path));
  EXPECT_EQ(f.app.tasks.status.text, "Opened " + path.string());
  EXPECT_FALSE(f.app.project.pending);
  EXPECT_EQ(f.app.project.path, path);
  // hips = 5.0 is clamped to the slider's upper end, 1.0. waist = nan cannot be clamped, as
  // comparisons with it are false, and ends at 0.0.
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 1.0f);
  EXPECT_EQ(f.app.shaping.slider_values.at("waist"), 0.0f);
  EXPECT_EQ(f.app.build.mod_name, "");
  EXPECT_EQ(f.app.build.mod_layout, red4::ModLayout::Redmod);
  EXPECT_EQ(f.app.build.output_tab, OutputTab::Export);
  EXPECT_FALSE(f.app.build.unique_v_rig);
  EXPECT_FALSE(f.app.wardrobe.scan_regex.empty()) << "an empty regex keeps the filter";
  // The same depot path is listed twice, first true and then false. The later element wins,
  // leaving a single unticked entry.
  EXPECT_EQ(f.app.body_list.include_map, (bodies::IncludeMap{{kNpc, false}}));
  EXPECT_TRUE(f.app.body_list.other_bodies.empty());
  const auto groups = bodies::project_body_group_settings(f.app);
  ASSERT_TRUE(groups.contains("female_v"));
  // The group written as "Female V" is found under the key female_v, and its numbers are brought
  // into range: breasts 5.0 becomes 2.0, glutes -1.0 becomes 0.0, wardrobe nan becomes 1.0 and
  // neighbors 0 becomes 1.
  EXPECT_EQ(groups.at("female_v").physics.breasts, 2.0f);
  EXPECT_EQ(groups.at("female_v").physics.glutes, 0.0f);
  EXPECT_EQ(groups.at("female_v").physics.wardrobe, 1.0f);
  EXPECT_EQ(groups.at("female_v").wardrobe.params.neighbors, 1u);
  // The file holds three values: hips, waist and unknown. Only one counts as applied, so a value
  // that is not a number or has no slider lowers the first figure while the second stays the total
  // in the file.
  EXPECT_EQ(log.count("project: config \"Shapes\", 1 of 3 slider values applied"), 1u);
  EXPECT_EQ(log.count(fmt::format("project: unknown body group npc:{}", kFemale)), 1u);
  EXPECT_EQ(log.count("project bodies not available: NoConfig"), 1u);
  EXPECT_EQ(log.count(fmt::format("opened project {} (format 4)", path.string())), 1u);
  // the applied state is the baseline
  settle_saved_fingerprint(f.app);
  EXPECT_FALSE(has_unsaved_changes(f.app));
}

TEST(OpenProject, RefusalsAndFormatsEndAsTheirTexts) {
  struct Case {
    const char* rule;
    std::string text;
    std::string status;  // "{}" takes the path
    StatusKind kind;
  };
  ProjectFixture f;
  const std::string set = (f.temp / "configs" / "shapes.corvs").string();
  // Names a body that is in the list but has to come from the game. The fixture links no tools, so
  // getting the message about them proves that the body was found first; a failed lookup ends with
  // "is not available" instead.
  const std::string game_body = fmt::format("format_version = 4\n[body]\nlabel = \"G\"\ndepot_path = '{}'\n", kNpc);
  std::string capitals = kNpc;
  // Turns 'base\x' into 'BASE/X', so the lookup has to ignore both case and the kind of separator.
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : capitals) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"a body not in the list", "format_version = 4\n[body]\nlabel = \"Lost\"\ndepot_path = 'base\\x.mesh'\n",
       "Lost is not available; import it again under Body > Manage Bodies", StatusKind::Error},
      {"a game body without the tools", game_body, "Set the game folder and WolvenKit CLI in File > Settings first",
       StatusKind::Error},
      {"a depot path in capitals with '/' still finds its game body",
       fmt::format("format_version = 4\n[body]\nlabel = \"G\"\ndepot_path = '{}'\n", capitals),
       "Set the game folder and WolvenKit CLI in File > Settings first", StatusKind::Error},
      {"format 5", project_text(f, "format_version = 5", set),
       "Could not open p.corv: it was saved by a newer version of Corvane (format 5)", StatusKind::Error},
      {"format 3", project_text(f, "format_version = 3", set),
       "Opened {}. It was saved before body groups, so nothing is ticked: tick the bodies to build in Body > Manage "
       "Bodies",
       StatusKind::Info},
      {"format 0", project_text(f, "format_version = 0", set),
       "Opened {}. It was saved before body groups, so nothing is ticked: tick the bodies to build in Body > Manage "
       "Bodies",
       StatusKind::Info},
      {"a set found by name after its file moved", project_text(f, "format_version = 4", "/moved/away.corvs"),
       "Opened {}", StatusKind::Info},
  };
  // Each case gets its own fixture, so a project opened by one case cannot leave a path, values or
  // ticks behind for the next.
  for (const Case& c : cases) {
    ProjectFixture g;
    const fs::path path = g.write_project("p.corv", c.text);
    std::string text = c.text;
    // The texts were built with f's imported folder, while g's body list points into g's own temp
    // folder. Without the swap the imported body would not be found and the successful cases would
    // end as refusals.
    for (size_t at; (at = text.find(f.folder.string())) != std::string::npos;)
      text.replace(at, f.folder.string().size(), g.folder.string());
    testing::write_text(path, text);
    // A marker for the refusals: it must survive them, so the checks have to be finished before
    // any state of the app is replaced.
    g.app.body_list.other_bodies["base\\kept.mesh"] = {};
    show_outcome(g.app, open_project_from(g.app, path));
    std::string expected = c.status;
    if (const size_t hole = expected.find("{}"); hole != std::string::npos) expected.replace(hole, 2, path.string());
    EXPECT_EQ(g.app.tasks.status, (StatusMessage{c.kind, expected})) << c.rule;
    if (c.kind == StatusKind::Error) {
      EXPECT_FALSE(g.app.project.path) << c.rule;
      EXPECT_TRUE(g.app.body_list.other_bodies.contains("base\\kept.mesh")) << c.rule << ": a refusal changes nothing";
    }
  }
  ProjectFixture g;
  // A file without format_version is refused, unlike one that says 0, which opens as an old
  // project. Only the start of the message is compared, the rest being the reader's own wording.
  const fs::path missing_version = g.write_project("p.corv", "[body]\nlabel = \"Mine\"\ndepot_path = 'x'\n");
  show_outcome(g.app, open_project_from(g.app, missing_version));
  EXPECT_TRUE(g.app.tasks.status.text.starts_with("Could not open p.corv: ")) << g.app.tasks.status.text;
}

TEST(OpenProject, AMissingSliderSetKeepsTheFirstForTheBodyAndStillAppliesValues) {
  ProjectFixture f;
  const fs::path path = f.write_project(
      "p.corv", project_text(f, "format_version = 4", "/gone.corvs", "\n[values]\nhips = 0.5\n"));
  std::string text = testing::read_text(path);
  // The 15 characters are those of name = "Shapes", 7 up to the quote and 8 for the quoted word.
  // The path alone would not be enough to lose the set, since a set is also found by its name.
  text.replace(text.find("name = \"Shapes\""), 15, "name = \"Gone\"");
  testing::write_text(path, text);
  testkit::LogCapture log;
  show_outcome(f.app, open_project_from(f.app, path));
  // The status is an error although the project did open: the missing set is what the user must
  // learn of, and hips = 0.5 is applied to the set used in its place.
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Error, "Slider configuration \"Gone\" was not found; using Shapes"}));
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.5f);
  EXPECT_EQ(log.count("project: config \"Shapes\", 1 of 1 slider values applied"), 1u);
}

TEST(OpenProject, AnImportedBodyThatFailsToLoadDropsTheProject) {
  ProjectFixture f;
  f.load_imported();
  f.app.shaping.slider_values["hips"] = 0.5f;
  const fs::path path = f.write_project(
      "p.corv", project_text(f, "format_version = 4", "/x.corvs", "\n[values]\nhips = 0.25\n\n[output]\nmod_name = \"project-mod\"\n"));
  // The body keeps its row in the list but loses its files, so the lookup succeeds and the failure
  // comes later, while loading. That is the point where a project could be left half applied.
  fs::remove_all(f.folder / "base");
  show_outcome(f.app, open_project_from(f.app, path));
  EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(f.app.tasks.status.text.starts_with("Could not load Mine: ")) << f.app.tasks.status.text;
  // A project still pending here would be applied to whichever body loads next, so a failed load
  // has to clear it. The mod name below stays at its default, not "project-mod".
  EXPECT_FALSE(f.app.project.pending);
  EXPECT_FALSE(f.app.project.path);
  EXPECT_EQ(project_title(f.app), "(Unsaved)");
  // the next body gets nothing of the project
  f.app.body_list.entries.push_back({"Again", kFemale, f.temp / "again"});
  EXPECT_EQ(f.app.build.mod_name, "corvane-mod");
}

TEST(EnsureExtension, AppendsUnlessTheExtensionIsThereInAnyCase) {
  // The extension is appended, not swapped in: body.txt becomes body.txt.corv, so a name with a
  // dot in it loses nothing. Only the last path component counts, as /a.b/body shows.
  EXPECT_EQ(ensure_extension("body.txt", "corv"), fs::path("body.txt.corv"));
  EXPECT_EQ(ensure_extension("body.CORV", "corv"), fs::path("body.CORV"));
  EXPECT_EQ(ensure_extension("body", "corv"), fs::path("body.corv"));
  EXPECT_EQ(ensure_extension("/a.b/body", "corvs"), fs::path("/a.b/body.corvs"));
}

TEST(ProjectTitle, UsesTheFileNameWithInvalidBytesReplaced) {
  App app;
  EXPECT_EQ(project_title(app), "(Unsaved)");
  // The byte 0xFF occurs nowhere in valid UTF-8, though a Linux file name may hold it. The title
  // shows U+FFFD for it, which is EF BF BD in UTF-8. The dot after each escape also ends it, as a
  // hex digit there would be read as part of the number.
  app.project.path = fs::path("/p/bad\xff.corv");
  EXPECT_EQ(project_title(app), "bad\xEF\xBF\xBD.corv");
  EXPECT_EQ(main_window_title(app), "Corvane - bad\xEF\xBF\xBD.corv");
}

TEST(NewProject, ResetsTheProjectAndKeepsTheBody) {
  ProjectFixture f;
  show_outcome(f.app, reset_to_new_project(f.app));  // without a body
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "New project"}));
  EXPECT_TRUE(f.app.project.saved_fingerprint);
  f.load_imported();
  f.app.shaping.slider_values["hips"] = 0.5f;
  f.app.shaping.slider_values["other"] = 0.5f;
  f.app.project.path = f.temp / "p.corv";
  f.app.build.mod_name = "x";
  f.app.body_list.include_map[kNpc] = true;
  f.app.body_list.other_bodies[kNpc] = {};
  // The reset does not clear the value map: hips goes back to 0.0, while the entry under "other"
  // keeps its 0.5. It also takes a new baseline, so the fresh project does not count as changed.
  show_outcome(f.app, reset_to_new_project(f.app));
  EXPECT_TRUE(f.app.shaping.loaded);
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.0f);
  EXPECT_EQ(f.app.shaping.slider_values.at("other"), 0.5f);
  EXPECT_FALSE(f.app.project.path);
  EXPECT_EQ(f.app.build.mod_name, "corvane-mod");
  EXPECT_TRUE(f.app.body_list.include_map.empty());
  EXPECT_TRUE(f.app.body_list.other_bodies.empty());
  EXPECT_FALSE(has_unsaved_changes(f.app));
}

TEST(UnsavedPrompt, SaveMeetingACancelledDialogKeepsTheWindowAndDropsTheAction) {
  ProjectFixture f;
  f.load_imported();
  // The baseline is taken before hips is moved, so that move is the one unsaved change in play.
  settle_saved_fingerprint(f.app);
  f.app.shaping.slider_values["hips"] = 0.5f;
  f.app.project.held_action = UnsavedReason::Close;
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  // With true the save comes first. There is no project path yet, so it has to ask for one and
  // meets the queued cancel. The held close is then dropped without being confirmed, otherwise the
  // window would close on unsaved work.
  project::resume_after_unsaved_prompt(f.app, true);
  EXPECT_FALSE(f.app.project.held_action);
  EXPECT_FALSE(f.app.project.close_confirmed);
  EXPECT_TRUE(has_unsaved_changes(f.app));
}

TEST(UnsavedPrompt, DontSaveOpensTheQueuedFileAtOnce) {
  ProjectFixture f;
  f.load_imported();
  const fs::path saved = f.temp / "p.corv";
  show_outcome(f.app, save_project_to(f.app, saved));
  f.app.shaping.slider_values["hips"] = 0.5f;
  // With a change unsaved, this holds the opening back instead of asking for a file. The answer is
  // queued only afterwards, so it is there for the dialog that the resumed action shows.
  open_project_dialog(f.app);
  EXPECT_EQ(f.app.project.held_action, UnsavedReason::Open);
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({saved}));
  project::resume_after_unsaved_prompt(f.app, false);
  EXPECT_FALSE(f.app.project.held_action);
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Opened " + saved.string()}));
  // The file was saved while hips stood at 0.0, so the 0.5 set later is gone: the project was read
  // from disk and the unsaved value discarded.
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.0f);
}

TEST(SaveProjectDialog, ProposesTheSanitisedModName) {
  ProjectFixture f;
  f.load_imported();
  f.app.build.mod_name = "my mod";
  // Queued answers and remembered folders are not part of App, so they could carry over from
  // another test and change which dialog runs or where it starts.
  windows::clear_dialog_answer();
  windows::forget_saved_folders();
  // the dialog starts in the documents or home folder, never the folder the program runs in
  const fs::path start = windows::save_start_folder("corv", f.app.env.game_folder());
  windows::DialogDescription shown;
  platform::DialogKind kind{};
  const fs::path chosen = f.temp / "chosen";
  // The runner captures locals of this test by reference, so the previous one has to go back
  // before they leave scope. That is done ahead of the ASSERT below, which returns from the test
  // when it fails.
  auto previous = windows::set_native_dialog_runner(
      [&](platform::DialogKind k, const windows::DialogDescription& d) -> std::optional<std::vector<fs::path>> {
        kind = k;
        shown = d;
        return std::vector<fs::path>{chosen};
      });
  save_project_dialog(f.app, false);
  windows::set_native_dialog_runner(std::move(previous));
  EXPECT_EQ(kind, platform::DialogKind::SaveFile);
  EXPECT_EQ(shown.title, "Save Project");
  EXPECT_EQ(shown.file_name, "my_mod.corv");
  EXPECT_EQ(shown.folder, start);
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Corvane project");
  // The runner answered with "chosen", without an extension. The saved file and the project path
  // both carry the completed name, chosen.corv.
  EXPECT_EQ(f.app.project.path, f.temp / "chosen.corv");
  EXPECT_TRUE(fs::exists(f.temp / "chosen.corv"));
  // the next project dialog starts where this one saved
  EXPECT_EQ(windows::save_start_folder("corv", f.app.env.game_folder()), f.temp.path());
  windows::forget_saved_folders();
}

}  // namespace
}  // namespace tvl::app::project::save_open_test
