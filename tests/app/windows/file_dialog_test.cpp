/*
 * Checks how file dialogs get their answer and which folder a save dialog starts in. An answer
 * queued ahead of time is taken by the next wrapper call and logged, and the native dialog,
 * replaced here by a recording fake, is shown only when nothing is queued. The answer slot and the
 * remembered folders are shared between tests, so tests clear them before relying on them. Paths
 * chosen in a save dialog feed the start folder of later ones for the same kind of file.
 */
#include "app/kit/windows/file_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "testkit/lib/fake_native_dialog.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::app::windows::file_dialog_test {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using Wrapper = std::function<std::optional<fs::path>(const DialogDescription&)>;

// The queue tests pass this one description to open, save and folder wrappers alike, since a
// queued answer does not depend on it.
const DialogDescription kDescription{.title = "Import Body", .filters = {{"Body mesh", {"glb"}}}};

// The save dialog without a game folder, as a wrapper of the table.
std::optional<fs::path> save_without_game(const DialogDescription& description) { return save_file_dialog(description); }

TEST(DialogAnswerDebugText, CancelOrThePathsQuotedWithBackslashesDoubled) {
  EXPECT_EQ(debug_text(DialogAnswer::cancel()), "Cancel");
  EXPECT_EQ(debug_text(DialogAnswer::with_paths({})), "Paths([])");
  // In the raw string the backslash really appears twice, while the path itself holds one. The
  // next case does the same for quotes and a newline, which keeps each log entry on one line.
  EXPECT_EQ(debug_text(DialogAnswer::with_paths({"C:\\a", "/data/u/b"})), R"(Paths(["C:\\a", "/data/u/b"]))");
  EXPECT_EQ(debug_text(DialogAnswer::with_paths({"/say \"hi\"\n"})), R"(Paths(["/say \"hi\"\n"]))");
}

// One call of a wrapper: what is queued before it, what it returns, whether the native fake is
// reached and what is logged.
struct QueueCase {
  const char* name;
  std::vector<DialogAnswer> queued;   // queued in this order before the call
  Wrapper wrapper;
  std::optional<fs::path> expected;
  bool native_shown;
  const char* log_line;               // nullptr: no line
};

TEST(FileDialogs, TakeTheQueuedAnswerBeforeAnyNativeDialog) {
  const QueueCase cases[] = {
      {"three queued paths give the first", {DialogAnswer::with_paths({"/a/1.glb", "/a/2.glb", "/a/3.glb"})},
       open_file_dialog, fs::path("/a/1.glb"), false,
       R"(open file dialog answered from the MCP queue: Paths(["/a/1.glb", "/a/2.glb", "/a/3.glb"]))"},
      {"an empty list gives none without a dialog", {DialogAnswer::with_paths({})}, save_without_game, std::nullopt, false,
       "save file dialog answered from the MCP queue: Paths([])"},
      {"cancel gives none at once", {DialogAnswer::cancel()}, open_file_dialog, std::nullopt, false,
       "open file dialog answered from the MCP queue: Cancel"},
      {"backslashes are logged doubled", {DialogAnswer::with_paths({"C:\\Games\\Cyberpunk 2077"})}, pick_folder_dialog,
       fs::path("C:\\Games\\Cyberpunk 2077"), false,
       R"(folder dialog answered from the MCP queue: Paths(["C:\\Games\\Cyberpunk 2077"]))"},
      {"an answer meant for a save dialog serves a folder picker", {DialogAnswer::with_paths({"/data/u/mod.zip"})},
       pick_folder_dialog, fs::path("/data/u/mod.zip"), false,
       R"(folder dialog answered from the MCP queue: Paths(["/data/u/mod.zip"]))"},
      {"the second of two queued answers wins", {DialogAnswer::cancel(), DialogAnswer::with_paths({"/b.corv"})},
       save_without_game, fs::path("/b.corv"), false, R"(save file dialog answered from the MCP queue: Paths(["/b.corv"]))"},
      {"nothing queued shows the native dialog", {}, open_file_dialog, fs::path("/native/pick.glb"), true, nullptr},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an answer left by an earlier case or test would be taken in place of the
    // native dialog.
    clear_dialog_answer();
    testkit::FakeNativeDialog native;
    // Differs from every queued path, so a result shows which source it came from. A single-file
    // wrapper gives the first of the two.
    native.answer = Paths{"/native/pick.glb", "/native/other.glb"};
    // The slot holds one answer, so a later one replaces an earlier one: after cancel and then
    // "/b.corv" the call returns "/b.corv", and only that answer is logged.
    for (const DialogAnswer& answer : c.queued) queue_dialog_answer(answer);
    testkit::LogCapture log("info");
    EXPECT_EQ(c.wrapper(kDescription), c.expected);
    EXPECT_EQ(native.calls.size(), c.native_shown ? 1u : 0u);
    // The call has used up the answer, even when it was a cancel or an empty list.
    EXPECT_EQ(peek_dialog_answer(), std::nullopt);
    const std::vector<std::string> lines = log.messages(platform::kFileDialogLogTarget);
    if (c.log_line != nullptr) EXPECT_EQ(lines, std::vector<std::string>{c.log_line});
    else EXPECT_TRUE(lines.empty());
  }
}

TEST(FileDialogs, AfterTheQueuedAnswerTheNextDialogIsTheNativeOne) {
  clear_dialog_answer();
  testkit::FakeNativeDialog native;
  queue_dialog_answer(DialogAnswer::with_paths({"/a/1.glb", "/a/2.glb", "/a/3.glb"}));
  EXPECT_EQ(open_file_dialog(kDescription), fs::path("/a/1.glb"));
  EXPECT_TRUE(native.calls.empty());
  // the user cancels the native one
  EXPECT_EQ(open_file_dialog(kDescription), std::nullopt);
  // Exactly one native call for two dialogs: the first was served by the queue. The two unused
  // paths of that answer are dropped, not kept for the second dialog.
  ASSERT_EQ(native.calls.size(), 1u);
  EXPECT_EQ(native.calls[0].kind, platform::DialogKind::OpenFile);
  EXPECT_EQ(native.calls[0].description.title, "Import Body");
}

TEST(FileDialogs, EachWrapperShowsItsOwnKindOfNativeDialog) {
  clear_dialog_answer();
  testkit::FakeNativeDialog native;
  // An empty list stands for a dialog that closes without a path, so each wrapper returns at once
  // and only the recorded kinds matter.
  native.answer = Paths{};
  pick_folder_dialog(kDescription);
  open_file_dialog(kDescription);
  save_file_dialog(kDescription);
  EXPECT_TRUE(native_open_files_dialog(kDescription).empty());
  std::vector<platform::DialogKind> kinds;
  for (const auto& call : native.calls) kinds.push_back(call.kind);
  EXPECT_EQ(kinds, (std::vector{platform::DialogKind::Folder, platform::DialogKind::OpenFile,
                                platform::DialogKind::SaveFile, platform::DialogKind::OpenFiles}));
  // The multi-file wrapper hands back the whole list, where the single-file ones keep just the
  // first path.
  native.answer = Paths{"/a.png", "/b.png"};
  EXPECT_EQ(native_open_files_dialog(kDescription), (Paths{"/a.png", "/b.png"}));
}

// A home with a documents folder and a game folder inside it, as HOME and XDG_CONFIG_HOME.
class StartFolders : public ::testing::Test {
 protected:
  // Each test gets its own home, and the environment points there before any start folder is
  // looked up, so the folders of the real user play no part.
  void SetUp() override {
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Games" / "Cyberpunk 2077" / "archive");
    fs::create_directories(home / "mods");
    env.set("HOME", home.c_str());
    env.set("XDG_CONFIG_HOME", (home / ".config").c_str());
    forget_saved_folders();
    clear_dialog_answer();
  }
  // Remembered folders outlive the fixture; left in place, they would point later tests into this
  // deleted temporary home.
  void TearDown() override { forget_saved_folders(); }
  // The folder the native save dialog of `description` was shown in.
  fs::path shown_in(const DialogDescription& description) {
    testkit::FakeNativeDialog native;
    // A cancelled dialog yields no path to remember, so looking up the start folder does not
    // change the next one.
    native.answer = std::nullopt;
    (void)save_file_dialog(description, game);
    return native.calls.empty() ? fs::path("<none>") : native.calls.front().description.folder;
  }
  // Members are initialised in the order declared: home is read from folder and game from home, so
  // these three must stay in this order.
  const testkit::TempFolder folder{"corvane-start-folders"};
  const fs::path home = folder.path();
  const fs::path game = home / "Games" / "Cyberpunk 2077";
  testkit::EnvOverride env;
};

const DialogDescription kSaveProject{.title = "Save Project", .filters = {{"Corvane project", {"corv"}}}, .file_name = "a.corv"};
// The extension is in capitals on purpose: the kind under which folders are remembered is its
// lower-case form, "glb".
const DialogDescription kExportBody{.title = "Export Body", .filters = {{"glTF binary", {"GLB"}}}, .file_name = "b.glb"};

TEST_F(StartFolders, WithoutALastFolderTheDocumentsFolderElseHome) {
  EXPECT_EQ(shown_in(kSaveProject), home / "Documents");
  // fs::remove deletes only an empty folder, which Documents still is here. With it gone, the
  // start falls back to home.
  fs::remove(home / "Documents");
  EXPECT_EQ(shown_in(kSaveProject), home);
  // a documents folder named in user-dirs.dirs wins over ~/Documents
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Dokumente");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(shown_in(kSaveProject), home / "Dokumente");
}

TEST_F(StartFolders, TheLastFolderOfTheSameKindOfFile) {
  // A queued answer also counts as a choice: its parent folder, mods, becomes the start of the
  // next "corv" dialog without a native one having been shown.
  queue_dialog_answer(DialogAnswer::with_paths({home / "mods" / "mine.corv"}));
  EXPECT_EQ(save_file_dialog(kSaveProject, game), home / "mods" / "mine.corv");
  EXPECT_EQ(shown_in(kSaveProject), home / "mods");
  // another kind of file keeps its own start
  EXPECT_EQ(shown_in(kExportBody), home / "Documents");
  EXPECT_EQ(dialog_file_kind(kExportBody), "glb");
  // a folder the caller names is kept
  DialogDescription named = kSaveProject;
  // An explicit folder comes before the remembered one, which at this point is mods.
  named.folder = home / "Games";
  EXPECT_EQ(shown_in(named), home / "Games");
}

TEST_F(StartFolders, NeverInsideTheGameFolder) {
  // the last project was saved inside the game: the next dialog starts in the documents folder
  queue_dialog_answer(DialogAnswer::with_paths({game / "archive" / "in-game.corv"}));
  (void)save_file_dialog(kSaveProject, game);
  // The remembered folder is game/archive, below the game folder rather than equal to it, so the
  // check has to cover subfolders too.
  EXPECT_EQ(shown_in(kSaveProject), home / "Documents");
  // a documents folder inside the game folder is skipped for home, home for nothing
  forget_saved_folders();
  // The second argument plays the game folder. With Documents in that role only home is left; with
  // home in that role Documents lies inside it as well, so nothing remains and the path is empty.
  EXPECT_EQ(save_start_folder("corv", home / "Documents"), home);
  EXPECT_EQ(save_start_folder("corv", home), fs::path());
}

TEST(DialogAnswerSlot, PeekLeavesTheAnswerForTheNextDialog) {
  clear_dialog_answer();
  EXPECT_EQ(peek_dialog_answer(), std::nullopt);
  queue_dialog_answer(DialogAnswer::with_paths({"/data/u/x.corvs"}));
  EXPECT_EQ(peek_dialog_answer(), DialogAnswer::with_paths({"/data/u/x.corvs"}));
  // The second peek shows that the first did not empty the slot; the dialog below still receives
  // the same answer.
  EXPECT_EQ(peek_dialog_answer(), DialogAnswer::with_paths({"/data/u/x.corvs"}));
  testkit::FakeNativeDialog native;
  EXPECT_EQ(open_file_dialog(kDescription), fs::path("/data/u/x.corvs"));
  EXPECT_TRUE(native.calls.empty());
}

TEST(DialogAnswerSlot, TheOpenFilesKindTakesTheWholeListAndClearEmptiesTheSlot) {
  clear_dialog_answer();
  queue_dialog_answer(DialogAnswer::with_paths({"/a.png", "/b.png"}));
  testkit::LogCapture log("info");
  // The argument is only the wording of the log line, which reads "open files dialog answered from
  // the MCP queue". Unlike the single-file wrappers, this returns the answer with both paths.
  EXPECT_EQ(take_dialog_answer("open files"), DialogAnswer::with_paths({"/a.png", "/b.png"}));
  EXPECT_EQ(log.messages(platform::kFileDialogLogTarget),
            std::vector<std::string>{R"(open files dialog answered from the MCP queue: Paths(["/a.png", "/b.png"]))"});
  EXPECT_EQ(take_dialog_answer("open files"), std::nullopt);
  queue_dialog_answer(DialogAnswer::cancel());
  clear_dialog_answer();
  EXPECT_EQ(take_dialog_answer("open files"), std::nullopt);
  EXPECT_EQ(log.lines().size(), 1u);  // nothing taken, nothing logged
}

}  // namespace tvl::app::windows::file_dialog_test
