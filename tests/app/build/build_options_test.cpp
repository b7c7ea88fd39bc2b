/*
 * Checks the build options panel at two levels. The first tests pass plain facts to the functions
 * that make its texts and compare the exact wording. The later ones draw the panel in a headless
 * window, act on it with a pointer and read back the widget rows of the latest frame. A changed
 * setting is therefore visible only after another frame has been drawn. Only the last test runs a
 * real job, and it must wait for the App to go idle before it reads the result.
 */
#include "app/build/build_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/include_ticks.h"
#include "app/model/project/groups.h"
#include "red4/mods/conflicts.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::build::build_options_test {

using bodies::BodyGroup;
using bodies::BodyRow;
using project::WardrobeFit;

// [SECTION] Texts

TEST(LayoutChoices, LabelsAndHovers) {
  EXPECT_EQ(mod_layout_choice_label(red4::ModLayout::Archive), "archive/pc/mod");
  EXPECT_EQ(mod_layout_choice_label(red4::ModLayout::Redmod), "REDmod");
  EXPECT_EQ(mod_layout_hover(red4::ModLayout::Archive),
            "A plain archive mod in archive\\pc\\mod: the game loads it on every start, no other tools needed.");
  EXPECT_EQ(mod_layout_hover(red4::ModLayout::Redmod),
            "A REDmod in mods\\<name>: loaded when the game starts with REDmod enabled (the -modded option).");
}

TEST(GroupLine, WardrobeAndPhysicsParts) {
  const BodyGroup npc = bodies::body_group_of(red4::GAME_BODIES.back().depot_path);
  struct Case {
    const char* name;
    GroupLineFacts facts;
    std::string line;
  };
  // Cloth is named only when it is in the mod and its amount is above 0.01: exactly 0.01 gives
  // "physics on", 0.011 gives "physics and cloth on", and 2.0 without cloth in the mod gives
  // "physics on" again. The body size is named for female V's refit but not for male V's, and a
  // fit left unset reads as the default body. An NPC group gets its fixed line even with both
  // switches on.
  const Case cases[] = {
      {"female V fitted to big breasts, cloth amount exactly 0.01",
       {.group = BodyGroup::female_v(), .label = "Female V", .wardrobe_refit = true, .fit = WardrobeFit::Big,
        .physics = true, .cloth_in_mod = true, .wardrobe_amount = 0.01F},
       "Female V: wardrobe refit to the big-breast body, physics on"},
      {"cloth above 0.01",
       {.group = BodyGroup::female_v(), .label = "Female V", .wardrobe_refit = true, .fit = WardrobeFit::Small,
        .physics = true, .cloth_in_mod = true, .wardrobe_amount = 0.011F},
       "Female V: wardrobe refit to the small-breast body, physics and cloth on"},
      {"cloth amount without cloth in the mod",
       {.group = BodyGroup::female_v(), .label = "Female V", .wardrobe_refit = true, .physics = true,
        .cloth_in_mod = false, .wardrobe_amount = 2.0F},
       "Female V: wardrobe refit to the default body, physics on"},
      {"male V with both off", {.group = BodyGroup::male_v(), .label = "Male V"}, "Male V: wardrobe not refit, no physics"},
      {"male V refit", {.group = BodyGroup::male_v(), .label = "Male V", .wardrobe_refit = true},
       "Male V: wardrobe refit, no physics"},
      {"imported bodies the physics fits",
       {.group = BodyGroup::female_v(), .label = "Female V", .physics = true, .fitted_to = {"Hera", "Iris"}},
       "Female V: wardrobe not refit, physics (fitted to Hera, Iris) on"},
      {"an NPC group", {.group = npc, .label = "Big NPC", .wardrobe_refit = true, .physics = true},
       "Big NPC: body only (NPC clothes stay the game's)"},
  };
  for (const Case& c : cases) EXPECT_EQ(group_line_text(c.facts), c.line) << c.name;
}

TEST(IncludesLines, PlainBodyNoteAndUntickedEdits) {
  // The cases below refer to these rows by index: 0 to 2 are female V's plain, small and big
  // bodies, 3 is an import that replaces the plain one, 4 is male V.
  const std::vector<BodyRow> rows{
      {.key = "plain", .label = "Female V", .depot_path = project::female_body_variant_path(WardrobeFit::Default)},
      {.key = "small", .label = "Female V small", .depot_path = project::female_body_variant_path(WardrobeFit::Small)},
      {.key = "big", .label = "Female V big", .depot_path = project::female_body_variant_path(WardrobeFit::Big)},
      {.key = "hera", .label = "Hera", .depot_path = project::female_body_variant_path(WardrobeFit::Default),
       .imported = true},
      {.key = "male", .label = "Male V", .depot_path = bodies::player_body_path(false, WardrobeFit::Default)},
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> reshaped;
    bool note;
  };
  // The note needs a reshaped small or big body and no reshaped plain game body. So {1, 0} hides
  // it, while {3, 1} shows it, because the import in row 3 does not stand in for the plain body.
  // The import alone does not call for the note either.
  const Case cases[] = {
      {"only the small body", {1}, true},
      {"small and big", {1, 2}, true},
      {"the plain body with the small one", {1, 0}, false},
      {"an imported body replacing the plain one does not count", {3}, false},
      {"an imported body with the small one", {3, 1}, true},
      {"male V only", {4}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    BuildIncludes includes;
    includes.reshaped = c.reshaped;
    EXPECT_EQ(plain_body_note_shown(includes, rows), c.note) << c.name;
  }
  BuildIncludes includes;
  EXPECT_EQ(unticked_edited_line(includes, rows), std::nullopt);
  // Indices 2 and 4 become the labels of those rows, joined in the order given. With an empty list
  // there is no line at all, as checked just before.
  includes.unticked_edited = {2, 4};
  EXPECT_EQ(unticked_edited_line(includes, rows), "Not ticked (edits kept): Female V big, Male V");
  EXPECT_EQ(plain_body_note_hover(),
            "Female V's plain, small and big breast bodies (and imported bodies that replace them) share one wardrobe "
            "and one set of physics in game.\n\nHer three sizes are drawn through the plain body's morphtarget, which "
            "holds all three. So a build with only the small or big body ticked still writes the plain body (as the "
            "game has it, or as you shaped it when ticked) and that morphtarget; otherwise the character creator's "
            "other sizes would break.");
}

TEST(UniqueVRig, BothHovers) {
  // Both hovers share this text; with physics off the reason is appended, so the explanation
  // itself stays readable on the greyed box.
  const std::string enabled =
      "With physics in the mod, Deploy and Export rewrite V's player files. Build them from the Unique V rig "
      "framework's copies (game/archive/pc/mod/UniqueV.archive) instead of the game's, so V keeps her own "
      "deformation rig and rig deform mods (Rig Deform - Angel and others) keep working alongside the jiggle.";
  EXPECT_EQ(unique_v_rig_hover("game/archive/pc/mod/UniqueV.archive", true), enabled);
  EXPECT_EQ(unique_v_rig_hover("game/archive/pc/mod/UniqueV.archive", false),
            enabled +
                "\n\nOnly matters with Enable physics on (Physics tab): without physics the mod leaves V's player "
                "files alone.");
}

red4::ConflictingMod conflict(std::string name, std::optional<std::string> vortex, red4::ModVerdict verdict) {
  // The path must come before the name: members in braces are initialised from left to right, and
  // `name` is moved from right after the path has been built from it.
  return {.path = "archive/pc/mod/" + name + ".archive", .name = std::move(name), .vortex = std::move(vortex),
          .reasons = {"replaces the body"}, .verdict = verdict};
}

TEST(DeployCheckBlock, HeadlineProblemsAndGroups) {
  using std::chrono::seconds;
  using Verdict = red4::ModVerdict;
  // One reading of the clock serves both for dating the reports and for the age, so the ages come
  // out exact however slowly the test runs.
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    red4::DeployCheckReport report;
    seconds age;
    DeployCheckLines lines;
  };
  red4::DeployCheckReport clear;
  // The same mod twice, as when two of its archives are found: the line names ArchiveXL once. Mods
  // used as installed do not stop a check from being clear.
  red4::DeployCheckReport used;
  used.conflicts = {conflict("ArchiveXL", std::nullopt, Verdict::UsedAsInstalled),
                    conflict("ArchiveXL", std::nullopt, Verdict::UsedAsInstalled),
                    conflict("Textures", "42", Verdict::UsedAsInstalled)};
  red4::DeployCheckReport in_the_way;
  // Four of these five conflicts count as in the way: KeepButRename counts, UsedAsInstalled does
  // not. The headline counts conflicts, so Vanilla HD adds two, while its group names it once. A
  // Vortex id puts a mod under "Managed by Vortex", and without one it goes under "Installed by
  // hand".
  in_the_way.conflicts = {conflict("Vanilla HD", "7", Verdict::InTheWay), conflict("Hand body", std::nullopt, Verdict::InTheWay),
                          conflict("Vanilla HD", "7", Verdict::InTheWay), conflict("Needed", std::nullopt, Verdict::KeepButRename),
                          conflict("ArchiveXL", std::nullopt, Verdict::UsedAsInstalled)};
  in_the_way.problems = {"a texture is missing"};
  red4::DeployCheckReport problem_only;
  problem_only.problems = {"Could not check what the imported body needs of other mods: boom"};
  const Case cases[] = {
      {"a clear check 75 s old", clear, seconds(75), {.clear = true, .headline = "Checked 1m 15s ago: nothing in the way"}},
      {"only used-as-installed mods: clear, their line still shown", used, seconds(3),
       {.clear = true,
        .headline = "Checked 3s ago: nothing in the way",
        .groups = {"Used as installed: ArchiveXL, Textures"}}},
      {"mods in the way and a problem", in_the_way, seconds(0),
       {.clear = false,
        .headline = "Checked 0.0s ago: 4 in the way, 1 problem(s)",
        .problems = {"! a texture is missing"},
        .groups = {"Managed by Vortex: Vanilla HD", "Installed by hand: Hand body, Needed",
                   "Used as installed: ArchiveXL"}}},
      {"a problem alone is not clear", problem_only, seconds(90),
       {.clear = false,
        .headline = "Checked 1m 30s ago: 0 in the way, 1 problem(s)",
        .problems = {"! Could not check what the imported body needs of other mods: boom"}}},
  };
  for (const Case& c : cases) {
    red4::DeployCheckReport report = c.report;
    report.check_time = now - c.age;
    EXPECT_EQ(deploy_check_lines(report, now), c.lines) << c.name;
  }
  // a check from the future (a clock set back) reads as just made
  clear.check_time = now + seconds(5);
  EXPECT_EQ(deploy_check_lines(clear, now).headline, "Checked 0.0s ago: nothing in the way");
}

TEST(CheckNow, EnabledOnlyIdleWithBothToolsLinked) {
  struct Case {
    bool busy, game, cli;
    CheckNowLook look;
  };
  // Being busy is reported first: the third row lacks both tools as well, yet its hover asks only
  // to wait. When idle, one missing tool is enough to disable the button, and the hover names both
  // whichever is missing.
  const Case cases[] = {
      {false, true, true, {true, "Look for other body mods in the way now, without deploying"}},
      {true, true, true, {false, "Wait for the current task to finish"}},
      {true, false, false, {false, "Wait for the current task to finish"}},
      {false, false, true, {false, "Needs the game folder and WolvenKit CLI"}},
      {false, true, false, {false, "Needs the game folder and WolvenKit CLI"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_now_look(c.busy, c.game, c.cli), c.look) << c.busy << c.game << c.cli;
}

// [SECTION] Over a fixture App

// A clear report made `age` ago.
red4::DeployCheckReport report_made(std::chrono::seconds age) {
  red4::DeployCheckReport report;
  // Dated on the steady clock, so it suits an App that keeps its default clock; a test that
  // replaces the clock must date its report through monotonic_now.
  report.check_time = std::chrono::steady_clock::now() - age;
  return report;
}

// Draws the panel for an App without a game and reads it back. The member order matters:
// `headless` is built from `ctx`, so `ctx` has to be declared first.
struct Options {
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{420.0F, 900.0F}};

  App& app() { return headless.app(); }
  void frame() { window.frame([&] { show_build_options(app()); }); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Collects the values of the labels in the latest frame, so call it after drawing. Buttons,
  // boxes and labels without a value are left out; look for those with `find`.
  std::vector<std::string> texts() const {
    std::vector<std::string> values;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value) values.push_back(*row.value);
    return values;
  }
  bool shows(std::string_view text) const {
    for (const std::string& value : texts())
      if (value == text) return true;
    return false;
  }
  const gui::WidgetRow* find(std::string_view label, std::string_view role = {}) const { return window.find(label, role); }
  void click(const gui::WidgetRow& row) { window.click(row.rect.center(), [&] { show_build_options(app()); }); }
  // Rests the pointer on the row, draws two frames and returns the text found on the tooltip
  // layer, or an empty string if there is none. The pointer is then taken away and one more frame
  // drawn, so the tooltip does not linger into the next check. The row's position is read before
  // any frame is drawn, so a row found in the latest frame will do.
  std::string hover_of(const gui::WidgetRow& row) {
    window.push(gui::PointerMoved{row.rect.center()});
    frames(2);
    std::string hover;
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.layer && r.layer->order == gui::kLayerTooltip && r.value) hover = *r.value;
    window.push(gui::PointerGone{});
    frame();
    return hover;
  }
};

TEST(BuildOptions, NothingTickedWithoutAGame) {
  Options o;
  o.frames(2);
  EXPECT_TRUE(o.shows("Mod"));
  EXPECT_TRUE(o.shows(
      "Nothing is ticked, so there is nothing to build. Tick bodies in Manage Bodies (a body ticks itself when you "
      "first move one of its sliders)."));
  EXPECT_TRUE(o.shows("Set the game folder in File > Settings to deploy"));
  ASSERT_NE(o.find("archive/pc/mod", "radiobutton"), nullptr);
  ASSERT_NE(o.find("REDmod", "radiobutton"), nullptr);
  const gui::WidgetRow* check = o.find("CHECK NOW", "button");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->enabled);
  EXPECT_EQ(o.hover_of(*check), "Needs the game folder and WolvenKit CLI");
  EXPECT_EQ(o.find("Use Unique V body rig"), nullptr);
  // the mod name field edits the App's name
  const gui::WidgetRow* name = o.find("Mod name", "textinput");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->value, "corvane-mod");
}

TEST(BuildOptions, TheExportTabShowsNoLayoutPathOrCheck) {
  Options o;
  // With a finished check in place, a missing check block on the Export tab comes from the tab and
  // not from having nothing to show.
  o.app().build.deploy.last_check = report_made(std::chrono::seconds(0));
  o.frames(2);
  // Seen on the tab the panel opens with, which makes its absence after the click below
  // meaningful.
  EXPECT_NE(o.find("CHECK NOW"), nullptr);
  o.click(*o.find("Export", "tab"));
  o.frames(2);
  EXPECT_EQ(o.app().build.output_tab, OutputTab::Export);
  EXPECT_TRUE(o.shows(
      "Builds the same archive as Deploy and asks where to save it, for sharing or installing by hand. Nothing in "
      "the game folder changes."));
  EXPECT_EQ(o.find("archive/pc/mod"), nullptr);
  EXPECT_EQ(o.find("CHECK NOW"), nullptr);
  EXPECT_FALSE(o.shows("Deploy check"));
  EXPECT_FALSE(o.shows("Set the game folder in File > Settings to deploy"));
}

TEST(BuildOptions, LayoutChoiceInstallPathAndAClearCheck) {
  Options o;
  o.app().env.game = red4::GameInstall{.dir = "/games/cp"};
  o.app().build.mod_name = "my body";
  // the check's age is read on the App's clock
  o.app().env.clock = [] { return 1000.0; };
  red4::DeployCheckReport report;
  // The App's clock stands still at 1000 s, so the report dates from 925 s and stays "1m 15s" old
  // however many frames are drawn.
  report.check_time = monotonic_now(o.app()) - std::chrono::seconds(75);
  o.app().build.deploy.last_check = report;
  o.frames(2);
  // The space in "my body" becomes an underscore in the file name. As a REDmod, the same cleaned
  // name is used twice below, for the mod's folder and for the archive inside it.
  EXPECT_TRUE(o.shows("Installs to /games/cp/archive/pc/mod/my_body.archive")) << ::testing::PrintToString(o.texts());
  o.click(*o.find("REDmod", "radiobutton"));
  EXPECT_EQ(o.app().build.mod_layout, red4::ModLayout::Redmod);
  // The click has already changed the layout, but the path on screen belongs to the frame before
  // it, so one more frame is needed.
  o.frame();
  EXPECT_TRUE(o.shows("Installs to /games/cp/mods/my_body/archives/my_body.archive")) << ::testing::PrintToString(o.texts());
  EXPECT_TRUE(o.shows("Checked 1m 15s ago: nothing in the way"));
  EXPECT_EQ(o.hover_of(*o.find("REDmod", "radiobutton")),
            "A REDmod in mods\\<name>: loaded when the game starts with REDmod enabled (the -modded option).");
}

TEST(BuildOptions, IncludesSummaryGroupLinesAndManageBodies) {
  Options o;
  bodies::set_body_group_included(o.app(), BodyGroup::male_v(), true);
  o.frames(2);
  // Taken from the same function the panel's text is compared with, so this test ties the row to
  // the summary without fixing its wording.
  const std::optional<std::string> summary = bodies::included_body_groups_summary(o.app());
  ASSERT_TRUE(summary);
  const gui::WidgetRow* row = o.find("Includes: " + *summary, "label");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->value, *summary);
  // Including the group is the only change made, so a refit wardrobe and no physics are what male
  // V starts with here.
  EXPECT_TRUE(o.shows("Male V: wardrobe refit, no physics")) << ::testing::PrintToString(o.texts());

  EXPECT_FALSE(o.app().windows.manage_bodies);
  o.click(*o.find("MANAGE BODIES", "button"));
  ASSERT_TRUE(o.app().windows.manage_bodies);
  // an open window is left as it is
  o.app().windows.manage_bodies->note = "kept";
  o.click(*o.find("MANAGE BODIES", "button"));
  EXPECT_EQ(o.app().windows.manage_bodies->note, "kept");
}

TEST(BuildOptions, TheUniqueVBoxIsGreyedWithoutPhysics) {
  Options o;
  red4::UniqueVFramework framework;
  framework.legacy.emplace();
  framework.legacy->archive = "/games/cp/archive/pc/mod/UniqueV.archive";
  o.app().build.unique_v_framework = framework;
  // Female V is included but her physics is still off, which is what greys the box. It is drawn
  // all the same, so its hover can say why it has no effect.
  bodies::set_body_group_included(o.app(), BodyGroup::female_v(), true);
  o.frames(2);
  const gui::WidgetRow* box = o.find("Use Unique V body rig", "checkbox");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->enabled);
  EXPECT_EQ(o.hover_of(*box), unique_v_rig_hover("/games/cp/archive/pc/mod/UniqueV.archive", false));

  bodies::body_group_settings_mut(o.app(), BodyGroup::female_v()).physics.enabled = true;
  o.frames(2);
  // Looked up again, since the earlier row describes the frame drawn before physics was switched
  // on.
  box = o.find("Use Unique V body rig", "checkbox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->enabled);
  // Already ticked although the test never set it, so the single click below turns the option off.
  EXPECT_EQ(box->toggled, true);
  o.click(*box);
  EXPECT_FALSE(o.app().build.unique_v_rig);
}

}  // namespace tvl::app::build::build_options_test

namespace tvl::app::build::build_options_test {

TEST(BuildOptions, CheckNowRunsTheDeployCheckOnTheSampleGame) {
  testkit::HeadlessApp headless{testkit::quiet_start_options()};
  App& app = headless.app();
  gui::testing::HeadlessWindow window{{420.0F, 900.0F}};
  auto draw = [&] { show_build_options(app); };
  window.frame(draw);
  window.frame(draw);
  const gui::WidgetRow* check = window.find("CHECK NOW", "button");
  ASSERT_NE(check, nullptr);
  ASSERT_TRUE(check->enabled);
  window.click(check->rect.center(), draw);
  // The task is marked busy within the click itself. That is what disables the button in the next
  // frame, before the job has delivered anything.
  EXPECT_EQ(app.tasks.busy, "Checking the game's mods...");
  // a second check cannot start while the first runs
  window.frame(draw);
  check = window.find("CHECK NOW", "button");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->enabled);

  // The report reaches the App only when the job's result has been handled, so last_check must not
  // be read before this returns.
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.build.deploy.last_check) << app.tasks.status.text;
  EXPECT_EQ(app.tasks.status.text, "Checked: no other body mods in the way");
  window.frame(draw);
  bool headline = false;
  // This App runs on its own clock, so the age in the headline is not known beforehand; only the
  // text around it is compared.
  for (const gui::WidgetRow& row : window.widgets().rows)
    if (row.value && row.value->starts_with("Checked ") && row.value->ends_with(" ago: nothing in the way")) headline = true;
  EXPECT_TRUE(headline);
}

}  // namespace tvl::app::build::build_options_test
