/*
 * Runs the project and slider-set tools by name through the agent dispatcher and compares the
 * single text each call answers with, refusals included. Each test builds its own ProjectFixture
 * and its calls share that app, so their order matters: a save sets the file that a later save
 * without a path goes to, and a slider edit is what makes the next call find unsaved changes.
 * Texts are compared whole where they are fixed, and by their beginning where the rest varies.
 */
#include "app/project/tools.h"

#include <gtest/gtest.h>

#include <variant>

#include "app/kit/agent/dispatcher.h"
#include "app/project/commands.h"
#include "app/project/fingerprint.h"
#include "tests/app/project/project_fixture.h"

namespace tvl::app::project::tools_test {
namespace {

namespace fs = std::filesystem;
using fixture::kNpc;
using fixture::ProjectFixture;

// The answer text, or the refusal text prefixed with "refused: ".
std::string call(App& app, std::string_view tool, const Json& arguments = Json::object()) {
  const mcp::ToolReply reply = agent::run_tool(app, tool, arguments);
  if (!reply) return "refused: " + reply.error();
  // The size check has to come first, since front() on an empty reply is undefined. A reply of
  // several parts, or of one part that is no text, gives a string that none of the tests expect,
  // so the comparison fails with a readable message.
  if (reply->size() != 1 || !std::holds_alternative<mcp::ToolText>(reply->front())) return "not one text";
  return std::get<mcp::ToolText>(reply->front()).text;
}

// The result can be extended: a test that also needs `discard` adds the key to it.
Json with_path(const fs::path& path) { return Json{{"path", path.string()}}; }

TEST(NewProjectTool, AsksForDiscardOnlyWithUnsavedChanges) {
  ProjectFixture f;
  f.load_imported();
  // From here the imported state counts as saved, so the slider edit further down is the only
  // unsaved change.
  settle_saved_fingerprint(f.app);
  EXPECT_EQ(call(f.app, "new_project", Json{{"discard", "yes"}}), "New project") << "nothing unsaved: not read";
  f.app.shaping.slider_values["hips"] = 0.5f;
  // `(Unsaved)` takes the place of the file name while the project has no file; with one open the
  // same refusal starts with `p.corv*`, as the next test shows.
  const std::string refusal = "refused: (Unsaved) has unsaved changes; save_project, or pass discard: true";
  EXPECT_EQ(call(f.app, "new_project"), refusal);
  EXPECT_EQ(call(f.app, "new_project", Json{{"discard", false}}), refusal);
  // Only the JSON boolean true discards. The string "true" is refused just like false or a missing
  // argument.
  EXPECT_EQ(call(f.app, "new_project", Json{{"discard", "true"}}), refusal);
  // The call below passes a valid discard, so the running task alone can be what refuses it. Once
  // `busy` is reset the same call goes through.
  f.app.tasks.busy = "Building mod...";
  EXPECT_EQ(call(f.app, "new_project", Json{{"discard", true}}),
            "refused: busy: Building mod...; poll get_state until busy is null");
  f.app.tasks.busy.reset();
  EXPECT_EQ(call(f.app, "new_project", Json{{"discard", true}}), "New project");
  // at() throws for a missing key, so this also checks that the slider is still there, back from
  // 0.5 to 0.
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.0f);
}

TEST(OpenProjectTool, ReadsThePathBeforeTheUnsavedCheck) {
  ProjectFixture f;
  f.load_imported();
  // 0.5 goes into the file and 0.25 stays unsaved on top of it, so the value after reopening tells
  // which of the two won. Both are exact in binary, which lets EXPECT_EQ compare them.
  f.app.shaping.slider_values["hips"] = 0.5f;
  const fs::path file = f.temp / "p.corv";
  EXPECT_EQ(call(f.app, "save_project", with_path(file)), "Saved " + file.string());
  f.app.shaping.slider_values["hips"] = 0.25f;
  // Unsaved changes exist at this point, yet a relative or missing path is answered with its own
  // refusal; only a usable path gets as far as the question about discarding.
  EXPECT_EQ(call(f.app, "open_project", Json{{"path", "p.corv"}}), "refused: `p.corv` must be an absolute path");
  EXPECT_EQ(call(f.app, "open_project"), "refused: missing string argument `path`");
  EXPECT_EQ(call(f.app, "open_project", with_path(file)),
            "refused: p.corv* has unsaved changes; save_project, or pass discard: true");
  Json arguments = with_path(file);
  arguments["discard"] = true;
  EXPECT_EQ(call(f.app, "open_project", arguments), "Opened " + file.string());
  // The file's 0.5 has replaced the 0.25. Nothing is unsaved any more, so the next call reaches
  // the missing file without `discard`.
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.5f);
  // a failure of the call's own operation is an error answer with the status text
  EXPECT_EQ(call(f.app, "open_project", with_path(f.temp / "gone.corv")).rfind("refused: error: Could not open gone.corv: ", 0),
            0u);
}

TEST(SaveProjectTool, GivesThePathItsExtensionOrUsesTheOpenFile) {
  ProjectFixture f;
  // The path is fine here; the save fails because no body is loaded yet.
  EXPECT_EQ(call(f.app, "save_project", with_path(f.temp / "early.corv")), "refused: error: Load a body before saving");
  f.load_imported();
  EXPECT_EQ(call(f.app, "save_project"), "refused: no project file is open; pass a path (Save As)");
  // A path of the wrong type is refused and does not count as left out, which would mean saving to
  // the open file.
  EXPECT_EQ(call(f.app, "save_project", Json{{"path", 3}}), "refused: missing string argument `path`");
  EXPECT_EQ(call(f.app, "save_project", Json{{"path", "rel.corv"}}), "refused: `rel.corv` must be an absolute path");
  f.app.tasks.busy = "Building mod...";
  // The extension is appended, not swapped: body.txt becomes body.txt.corv.
  EXPECT_EQ(call(f.app, "save_project", with_path(f.temp / "body.txt")), "Saved " + (f.temp / "body.txt.corv").string())
      << "saves while a task runs";
  f.app.tasks.busy.reset();
  // The extension is recognised in any case, so BODY.CORV stays as it is and does not become
  // BODY.CORV.corv.
  EXPECT_EQ(call(f.app, "save_project", with_path(f.temp / "BODY.CORV")), "Saved " + (f.temp / "BODY.CORV").string());
  f.app.shaping.slider_values["hips"] = 0.5f;
  // Without a path the save goes to the file saved last, BODY.CORV, and not to body.txt.corv.
  EXPECT_EQ(call(f.app, "save_project"), "Saved " + (f.temp / "BODY.CORV").string());
  EXPECT_FALSE(has_unsaved_changes(f.app));
}

TEST(SliderSetTools, ExportAndImportAnswerWithTheStatus) {
  ProjectFixture f;
  // Both folders lie inside the fixture's temporary folder, so the import at the end writes its
  // slider set there and leaves the user's own configuration alone.
  f.env.set("XDG_CONFIG_HOME", (f.temp / "xdg-config").c_str());
  f.env.set("XDG_DATA_HOME", (f.temp / "xdg-data").c_str());
  EXPECT_EQ(call(f.app, "export_sliders", with_path(f.temp / "out")), "refused: error: No slider set is selected");
  f.load_imported();
  EXPECT_EQ(call(f.app, "export_sliders", Json{{"path", "out"}}), "refused: `out` must be an absolute path");
  EXPECT_EQ(call(f.app, "export_sliders", with_path(f.temp / "out")),
            "Exported sliders \"Shapes\" to " + (f.temp / "out.corvs").string());
  EXPECT_TRUE(fs::exists(f.temp / "out.corvs"));

  EXPECT_EQ(call(f.app, "import_sliders"), "refused: missing string argument `path`");
  EXPECT_EQ(
      call(f.app, "import_sliders", with_path(f.temp / "none.corvs")).rfind("refused: error: Could not import sliders: ", 0),
      0u);
  std::string woman = fixture::shapes_set_text("Woman");
  // 15 is the length of `name = "female"`. If the fixture's text no longer held it, find() would
  // give npos and replace() would throw, so the test cannot go on with an unchanged set.
  woman.replace(woman.find("name = \"female\""), 15, "name = \"woman\"");
  const std::string female = std::string(fixture::kFemale);
  woman.replace(woman.find(female), female.size(), kNpc);
  testing::write_text(f.temp / "woman.corvs", woman);
  EXPECT_EQ(call(f.app, "import_sliders", with_path(f.temp / "woman.corvs")), "Imported sliders \"Woman\" for woman");
  EXPECT_TRUE(fs::exists(f.temp / "xdg-config" / "tavrel" / "configs" / "woman.corvs"));
}

// A NUL ends the path for the system calls while the extension check reads past it: the path
// is refused before anything is read or written, and the file it names stays as it was.
TEST(PathTools, RefuseControlCharactersBeforeTouchingAnyFile) {
  ProjectFixture f;
  f.load_imported();
  const fs::path victim = f.temp / "victim.txt";
  testing::write_text(victim, "precious");
  // The NUL is added as a counted string because a literal would end at it. The whole string ends
  // in `.corv`, while a C call would see only `victim.txt`.
  const std::string nul_path = victim.string() + std::string(1, '\0') + ".corv";
  for (const std::string_view tool : {"save_project", "open_project", "export_sliders", "import_sliders"}) {
    // `discard` is passed so that unsaved changes cannot be the reason for a refusal.
    Json arguments = Json{{"path", nul_path}, {"discard", true}};
    EXPECT_EQ(call(f.app, tool, arguments), "refused: `" + nul_path + "` must be an absolute path without control characters")
        << tool;
    arguments["path"] = (f.temp / "line\nbreak.corv").string();
    EXPECT_EQ(call(f.app, tool, arguments).rfind("refused: `", 0), 0u) << tool;
  }
  EXPECT_EQ(testing::read_text(victim), "precious");
  EXPECT_FALSE(fs::exists(f.temp / "victim.txt.corvs"));
  EXPECT_FALSE(fs::exists(f.temp / "line\nbreak.corv"));
}

// An answer tells what this call did: a success its own status, never one an earlier call left;
// a failure of this call is an error answer even when the same error was showing before.
TEST(PathTools, AnswerWithWhatThisCallDid) {
  ProjectFixture f;
  f.load_imported();
  // The parent folders do not exist, so neither a save nor an open can succeed here.
  const fs::path missing = f.temp / "no" / "such" / "folder" / "p.corv";
  const std::string failed = call(f.app, "save_project", with_path(missing));
  EXPECT_EQ(failed.rfind("refused: error: Could not save: ", 0), 0u) << failed;
  // the same failure again is still one (its text names a new temporary file each time)
  const std::string again = call(f.app, "save_project", with_path(missing));
  EXPECT_EQ(again.rfind("refused: error: Could not save: ", 0), 0u) << again;
  EXPECT_EQ(call(f.app, "save_project", with_path(f.temp / "p.corv")), "Saved " + (f.temp / "p.corv").string());
  // Two failed saves came before, so an Info status shows that the success replaced their error.
  EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Info);
  const std::string open_failed = call(f.app, "open_project", Json{{"path", missing.string()}, {"discard", true}});
  EXPECT_EQ(open_failed.rfind("refused: error: Could not open p.corv: ", 0), 0u) << open_failed;
}

}  // namespace
}  // namespace tvl::app::project::tools_test
