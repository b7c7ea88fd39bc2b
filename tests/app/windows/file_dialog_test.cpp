#include "app/kit/windows/file_dialog.h"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/lib/fake_native_dialog.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::windows::file_dialog_test {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using Wrapper = std::function<std::optional<fs::path>(const DialogDescription&)>;

const DialogDescription kDescription{.title = "Import Body", .filters = {{"Body mesh", {"glb"}}}};

TEST(DialogAnswerDebugText, CancelOrThePathsQuotedWithBackslashesDoubled) {
  EXPECT_EQ(debug_text(DialogAnswer::cancel()), "Cancel");
  EXPECT_EQ(debug_text(DialogAnswer::with_paths({})), "Paths([])");
  EXPECT_EQ(debug_text(DialogAnswer::with_paths({"C:\\a", "/data/u/b"})), R"(Paths(["C:\\a", "/data/u/b"]))");
  EXPECT_EQ(debug_text(DialogAnswer::with_paths({"/say \"hi\"\n"})), R"(Paths(["/say \"hi\"\n"]))");
}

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
      {"an empty list gives none without a dialog", {DialogAnswer::with_paths({})}, save_file_dialog, std::nullopt, false,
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
       save_file_dialog, fs::path("/b.corv"), false, R"(save file dialog answered from the MCP queue: Paths(["/b.corv"]))"},
      {"nothing queued shows the native dialog", {}, open_file_dialog, fs::path("/native/pick.glb"), true, nullptr},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_dialog_answer();
    testkit::FakeNativeDialog native;
    native.answer = Paths{"/native/pick.glb", "/native/other.glb"};
    for (const DialogAnswer& answer : c.queued) queue_dialog_answer(answer);
    testkit::LogCapture log("info");
    EXPECT_EQ(c.wrapper(kDescription), c.expected);
    EXPECT_EQ(native.calls.size(), c.native_shown ? 1u : 0u);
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
  ASSERT_EQ(native.calls.size(), 1u);
  EXPECT_EQ(native.calls[0].kind, platform::DialogKind::OpenFile);
  EXPECT_EQ(native.calls[0].description.title, "Import Body");
}

TEST(FileDialogs, EachWrapperShowsItsOwnKindOfNativeDialog) {
  clear_dialog_answer();
  testkit::FakeNativeDialog native;
  native.answer = Paths{};
  pick_folder_dialog(kDescription);
  open_file_dialog(kDescription);
  save_file_dialog(kDescription);
  EXPECT_TRUE(native_open_files_dialog(kDescription).empty());
  std::vector<platform::DialogKind> kinds;
  for (const auto& call : native.calls) kinds.push_back(call.kind);
  EXPECT_EQ(kinds, (std::vector{platform::DialogKind::Folder, platform::DialogKind::OpenFile,
                                platform::DialogKind::SaveFile, platform::DialogKind::OpenFiles}));
  native.answer = Paths{"/a.png", "/b.png"};
  EXPECT_EQ(native_open_files_dialog(kDescription), (Paths{"/a.png", "/b.png"}));
}

TEST(DialogAnswerSlot, PeekLeavesTheAnswerForTheNextDialog) {
  clear_dialog_answer();
  EXPECT_EQ(peek_dialog_answer(), std::nullopt);
  queue_dialog_answer(DialogAnswer::with_paths({"/data/u/x.corvs"}));
  EXPECT_EQ(peek_dialog_answer(), DialogAnswer::with_paths({"/data/u/x.corvs"}));
  EXPECT_EQ(peek_dialog_answer(), DialogAnswer::with_paths({"/data/u/x.corvs"}));
  testkit::FakeNativeDialog native;
  EXPECT_EQ(open_file_dialog(kDescription), fs::path("/data/u/x.corvs"));
  EXPECT_TRUE(native.calls.empty());
}

TEST(DialogAnswerSlot, TheOpenFilesKindTakesTheWholeListAndClearEmptiesTheSlot) {
  clear_dialog_answer();
  queue_dialog_answer(DialogAnswer::with_paths({"/a.png", "/b.png"}));
  testkit::LogCapture log("info");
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
