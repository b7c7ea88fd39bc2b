/*
 * Checks the JSON description of the one dialog that is waiting for an answer.
 * describe_open_dialog only reads the App: it goes through the possible sources in a fixed order
 * (unsaved, deploy prompt, help, feedback, import, edit) and describes the first one open, or
 * gives null. The first test covers that order and the others the fields of each kind. Many
 * comparisons go through compact text, so that the order of keys counts as well as their values.
 * No window is drawn; the tests set the App's state directly.
 */
#include "app/shell/prompts/open_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/model/settings/settings.h"
#include "feedback/state.h"
#include "red4/shared_types.h"
#include "update/updates_state.h"

namespace tvl::app::open_dialog_test {

// Returns the keys in the order the object gives them, so a test can check their order without
// spelling out the values.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The description as compact text: values and key order compared at once.
std::string described(const App& app) { return dump_compact(describe_open_dialog(app)); }

// `expected` as compact text, its keys in the order written.
std::string text_of(std::string_view expected) { return dump_compact(Json::parse(expected)); }

// `replaces` is a number that the description turns into a name: in these tests 0 is the feminine
// player body, 3 the masculine one and 4 the average NPC woman.
bodies::ImportCandidate candidate(std::string name, size_t replaces, bool ticked) {
  bodies::ImportCandidate row;
  row.source = "/mods/curvy/curvy.archive";
  row.name = std::move(name);
  row.replaces = replaces;
  row.ticked = ticked;
  return row;
}

// The record still says "Curvy" while the form says "Curvy (edited)", so a description taken from
// the record instead of the form would be noticed.
bodies::EditBodyForm edit_form() {
  bodies::EditBodyForm form;
  form.record.label = "Curvy";
  form.name = "Curvy (edited)";
  form.source = "/mods/curvy/other.mesh";
  form.skin = "/skins/curvy.png";
  form.replaces = 4;
  return form;
}

build::ConflictPrompt conflict_prompt(std::vector<std::string> problems) {
  red4::DeployCheckReport report;
  report.problems = std::move(problems);
  return {red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}}, std::move(report)};
}

// Each source of the App opened or set, by name.
const std::vector<std::pair<std::string, std::function<void(App&)>>> kSources = {
    {"unsaved", [](App& app) { app.project.held_action = UnsavedReason::Close; }},
    {"overwrite", [](App& app) { app.build.deploy.stage = build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Export{"/out/a.archive"}}}; }},
    {"conflict", [](App& app) { app.build.deploy.stage = conflict_prompt({"a problem"}); }},
    {"about", [](App& app) { windows::open_about(app.windows); }},
    {"updates", [](App& app) { windows::open_updates(app.windows); }},
    {"feedback_open", [](App& app) { windows::open(app.windows.feedback); }},
    {"feedback_form", [](App& app) { app.feedback.form = feedback::FeedbackForm{}; }},
    {"import", [](App& app) { app.windows.import_body = bodies::ImportDialogState{"/mods/curvy/curvy.archive", {}, {}}; }},
    {"edit", [](App& app) { app.windows.edit_body = edit_form(); }},
    {"other_windows",
     [](App& app) {
       // These four can be open without asking anything; they are opened together to show that
       // none of them counts as a dialog.
       windows::open(app.windows.settings);
       app.windows.manage_bodies = bodies::ManageBodiesState{};
       windows::open(app.windows.manage_wardrobe);
       windows::open(app.windows.export_body);
     }},
};

// Sources are opened in the order named. Some share a place, as overwrite and conflict both set
// deploy.stage, and then the later one stays.
App app_with(const std::vector<std::string>& sources) {
  App app;
  for (const std::string& name : sources) {
    bool found = false;
    for (const auto& [source, open] : kSources) {
      if (source != name) continue;
      open(app);
      found = true;
    }
    // A misspelt source would open nothing and could let a null case pass, so it fails here.
    // ASSERT would not compile, because it returns without a value and this function returns an
    // App.
    EXPECT_TRUE(found) << name;
  }
  return app;
}

TEST(DescribeOpenDialog, TheFirstOpenSourceWinsInItsOrder) {
  struct Case {
    std::vector<std::string> open;
    Json kind;            // null: nothing described
    std::string which;    // the help slot's, when kind is help
  };
  // "updates" is left out because it shares the help slot with "about".
  const std::vector<std::string> all = {"unsaved", "overwrite", "conflict", "about", "feedback_open", "feedback_form",
                                        "import", "edit", "other_windows"};
  // Going down the rows, earlier winners are left out so that the next in order comes through,
  // while lower ones stay open to show that they are passed over.
  const std::vector<Case> cases = {
      {{}, nullptr, ""},
      {all, "unsaved", ""},
      {{"unsaved", "updates"}, "unsaved", ""},
      // The deploy flow asks one of its two prompts at a time.
      {{"overwrite", "about", "feedback_open", "feedback_form", "import", "edit"}, "overwrite", ""},
      {{"conflict", "updates", "feedback_open", "feedback_form", "import", "edit"}, "conflict", ""},
      {{"about", "feedback_open", "feedback_form", "import", "edit"}, "help", "about"},
      {{"updates", "feedback_open", "feedback_form"}, "help", "updates"},
      {{"feedback_open", "feedback_form", "import", "edit"}, "feedback", ""},
      // The window open without a form, or a form kept after its window closed, is no dialog.
      {{"feedback_open", "import"}, "import", ""},
      {{"feedback_form"}, nullptr, ""},
      {{"feedback_form", "edit"}, "edit", ""},
      {{"import", "edit"}, "import", ""},
      {{"edit"}, "edit", ""},
      // Settings, Manage Bodies, Manage Wardrobe and Export Body are never dialogs.
      {{"other_windows"}, nullptr, ""},
  };
  for (const Case& test : cases) {
    std::string name;
    for (const std::string& source : test.open) name += source + " ";
    const App app = app_with(test.open);
    const Json dialog = describe_open_dialog(app);
    // A null kind expects the whole description to be null, not an object whose kind is null.
    if (test.kind.is_null()) {
      EXPECT_TRUE(dialog.is_null()) << name << dialog;
      continue;
    }
    ASSERT_TRUE(dialog.is_object()) << name;
    EXPECT_EQ(keys_of(dialog).front(), "kind") << name;
    EXPECT_EQ(dialog["kind"], test.kind) << name;
    // Only help has two windows behind one kind, so `which` is checked for those rows alone.
    if (!test.which.empty()) {
      EXPECT_EQ(dialog["which"], test.which) << name;
    }
  }
}

TEST(DescribeOpenDialog, UnsavedNamesWhatItHoldsUpAndTheProjectFile) {
  struct Case {
    UnsavedReason reason;
    std::optional<std::filesystem::path> project;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {UnsavedReason::Close, "/home/v/curvy.corv",
       R"j({"kind":"unsaved","answers":["save","dont_save","cancel"],"before":"closing","project":"/home/v/curvy.corv"})j"},
      {UnsavedReason::Open, std::nullopt,
       R"j({"kind":"unsaved","answers":["save","dont_save","cancel"],"before":"opening another project","project":null})j"},
      {UnsavedReason::New, std::nullopt,
       R"j({"kind":"unsaved","answers":["save","dont_save","cancel"],"before":"starting a new project","project":null})j"},
      {UnsavedReason::InstallUpdate, "/p/x.corv",
       R"j({"kind":"unsaved","answers":["save","dont_save","cancel"],"before":"installing the update","project":"/p/x.corv"})j"},
  };
  for (const Case& test : cases) {
    App app;
    app.project.held_action = test.reason;
    // A project that has no file yet keeps its "project" key, with null as the value.
    app.project.path = test.project;
    EXPECT_EQ(described(app), text_of(test.expected)) << test.expected;
  }
}

TEST(DescribeOpenDialog, OverwriteNamesTheArchiveThatWouldBeReplaced) {
  using Target = red4::ArchiveTarget;
  struct Case {
    std::string name;
    Target target;
    bool game;
    Json archive;
  };
  // An install target holds only the layout, so its path is built from the game folder and the mod
  // name and is null without the folder. An export target carries its full path, and a game folder
  // makes no difference to it.
  const std::vector<Case> cases = {
      {"deploy as an archive", Target{Target::Install{red4::ModLayout::Archive}}, true,
       "/games/Cyberpunk 2077/archive/pc/mod/my_body.archive"},
      {"deploy as a REDmod", Target{Target::Install{red4::ModLayout::Redmod}}, true,
       "/games/Cyberpunk 2077/mods/my_body/archives/my_body.archive"},
      {"deploy without a game folder", Target{Target::Install{red4::ModLayout::Archive}}, false, nullptr},
      {"export", Target{Target::Export{"/home/v/out/body.archive"}}, false, "/home/v/out/body.archive"},
      {"export with a game folder", Target{Target::Export{"/home/v/out/body.archive"}}, true, "/home/v/out/body.archive"},
  };
  for (const Case& test : cases) {
    App app;
    // The space turns into an underscore: "my body" gives my_body.archive and, for a REDmod, also
    // the folder my_body.
    app.build.mod_name = "my body";
    if (test.game) app.env.game = red4::GameInstall{"/games/Cyberpunk 2077", true};
    app.build.deploy.stage = build::OverwritePrompt{test.target};
    Json expected = Json::parse(R"j({"kind":"overwrite","answers":["replace","cancel"]})j");
    expected["archive"] = test.archive;
    EXPECT_EQ(described(app), dump_compact(expected)) << test.name;
  }
}

TEST(DescribeOpenDialog, ConflictListsTheReportsProblemsAndTheUsersButtons) {
  App app;
  app.build.deploy.stage = conflict_prompt({"2 files the body needs are missing", "Unique V is out of date"});
  EXPECT_EQ(described(app),
            text_of(R"j({"kind":"conflict","answers":["check_again","cancel"],"user_only":["move_aside","deploy_anyway"],)j"
                    R"j("problems":["2 files the body needs are missing","Unique V is out of date"]})j"));
  // The prompt can stand without a report. The list is then an empty array, not null, so a reader
  // can loop over it either way.
  app.build.deploy.conflict_prompt()->report.reset();
  EXPECT_EQ(describe_open_dialog(app)["problems"], Json::array());
}

TEST(DescribeOpenDialog, AboutAndTheUpdatesWindowShareTheHelpKind) {
  App app;
  windows::open_about(app.windows);
  EXPECT_EQ(described(app), text_of(R"j({"kind":"help","which":"about","answers":["close","open_page"]})j"));

  // About is still open here: opening the updates window takes over the shared slot, with no close
  // in between.
  windows::open_updates(app.windows);
  app.settings.check_updates_on_start = false;
  app.settings.update_last_check = 1'767'225'600;
  app.settings.update_skip_version = "0.3.0";
  app.updates.checking = true;
  const Json dialog = describe_open_dialog(app);
  EXPECT_EQ(keys_of(dialog), (std::vector<std::string>{"kind", "which", "answers", "user_only", "updates"}));
  EXPECT_EQ(dialog["which"], "updates");
  EXPECT_EQ(dump_compact(dialog["answers"]), R"j(["close","check","download","cancel","skip"])j");
  EXPECT_EQ(dump_compact(dialog["user_only"]), R"j(["install"])j");
  // This shows that the update state and the settings are both passed on. Fields are also checked
  // by name below, because a field dropped by the builder would vanish from both sides of this
  // comparison.
  EXPECT_EQ(dialog["updates"], update::updates_state_json(app.updates, settings::update_settings_of(app.settings)));
  // The three update settings reach the object.
  EXPECT_EQ(dialog["updates"]["check_on_start"], false);
  EXPECT_EQ(dialog["updates"]["skip_version"], "0.3.0");
  EXPECT_EQ(dialog["updates"]["checking"], true);
}

TEST(DescribeOpenDialog, FeedbackCarriesTheNoteAndTheFormsState) {
  App app;
  windows::open(app.windows.feedback);
  app.feedback.form = feedback::FeedbackForm{};
  // Filled in after the form was made: the description reads the form as it stands, so a draft
  // shows before it is sent.
  app.feedback.form->title = "Sliders jump";
  app.feedback.form->description = "The waist slider jumps at 0.5.";
  const Json dialog = describe_open_dialog(app);
  EXPECT_EQ(keys_of(dialog), (std::vector<std::string>{"kind", "answers", "note", "feedback"}));
  EXPECT_EQ(dialog["kind"], "feedback");
  EXPECT_EQ(dump_compact(dialog["answers"]), R"j(["send","cancel","try_again","close","new"])j");
  EXPECT_EQ(dialog["note"], "send goes to a local test server only (TVL_FEEDBACK_URL)");
  EXPECT_EQ(dialog["feedback"], feedback::feedback_state_json(*app.feedback.form));
  EXPECT_EQ(dialog["feedback"]["title"], "Sliders jump");
}

TEST(DescribeOpenDialog, ImportListsEveryRowTickedOrNot) {
  App app;
  app.windows.import_body = bodies::ImportDialogState{"/mods/curvy/curvy.archive",
                                                {candidate("Curvy", 0, false), candidate("Curvy NPC", 4, false)}, {}};
  // The raw strings need their delimiter j: a name ending in a bracket, such as "Player body
  // (feminine)", contains the two characters that would end a plain raw string.
  EXPECT_EQ(described(app),
            text_of(R"j({"kind":"import","answers":["import","cancel"],"source":"/mods/curvy/curvy.archive","bodies":[)j"
                    R"j({"name":"Curvy","selected":false,"replaces":"Player body (feminine)"},)j"
                    R"j({"name":"Curvy NPC","selected":false,"replaces":"NPC woman (average)"}]})j"));

  // Changed in place after the first description. The next one has to follow, so no row may be
  // kept from an earlier call.
  app.windows.import_body->candidates[1].ticked = true;
  app.windows.import_body->candidates[1].name = "Renamed";
  app.windows.import_body->candidates.push_back(candidate("Big", 3, true));
  EXPECT_EQ(dump_compact(describe_open_dialog(app)["bodies"]),
            text_of(R"j([{"name":"Curvy","selected":false,"replaces":"Player body (feminine)"},)j"
                    R"j({"name":"Renamed","selected":true,"replaces":"NPC woman (average)"},)j"
                    R"j({"name":"Big","selected":true,"replaces":"Player body (masculine)"}])j"));

  app.windows.import_body->candidates.clear();
  EXPECT_EQ(describe_open_dialog(app)["bodies"], Json::array());
}

TEST(DescribeOpenDialog, EditShowsTheFormAsEdited) {
  App app;
  app.windows.edit_body = edit_form();
  EXPECT_EQ(described(app),
            text_of(R"j({"kind":"edit","answers":["save","cancel"],"name":"Curvy (edited)","path":"/mods/curvy/other.mesh",)j"
                    R"j("replaces":"NPC woman (average)","skin":"/skins/curvy.png"})j"));
}

TEST(DescribeOpenDialog, BadBytesInTextsAndPathsNeverStopTheDescription) {
  App app;
  // The bytes ff and fe never occur in UTF-8, yet a Linux file name may hold them. JSON text has
  // to be UTF-8, so passing them on raw could make the dump throw and lose the whole description.
  app.windows.import_body = bodies::ImportDialogState{"/mods/\xff\xfe/curvy.archive", {candidate("Cur\xffvy", 0, true)}, {}};
  std::string text;
  ASSERT_NO_THROW(text = dump_pretty(describe_open_dialog(app)));
  EXPECT_NE(text.find("/mods/\xEF\xBF\xBD"), std::string::npos) << text;
  // EF BF BD is U+FFFD, the replacement character; the good text around it is kept. In these
  // literals the "v" ends the hex escape, which would run on into a following hex digit.
  EXPECT_NE(text.find("Cur\xEF\xBF\xBDvy"), std::string::npos) << text;
}

}  // namespace tvl::app::open_dialog_test
