// The secondary windows as the App keeps them: which windows there are, the help slot that
// holds one of two windows, and what the feature owning each window plugs into its row of the
// window table (app/windows/secondary.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tvl::app {

struct App;

// What the help slot holds (none while it is empty): one place for two windows, so opening
// one replaces the other.
enum class HelpDialog : uint8_t { About, Updates };

}  // namespace tvl::app

namespace tvl::app::windows {

// The secondary windows, in the order the frame shows them.
enum class WindowId : uint8_t {
  Settings, ExportBody, ImportBody, EditBody, ManageBodies, ManageWardrobe, Updates, Feedback,
};
inline constexpr size_t kSecondaryWindowCount = 8;

// What the feature owning a window plugs into its row. Every hook is optional.
struct WindowRowHooks {
  // The owner's part of the open test, for the rows whose table entry asks for one (Export
  // Body: a body is loaded; Send Feedback: a feedback form exists); while it is missing, those
  // rows are not shown.
  std::function<bool(const App&)> open;
  // Before the window is built each frame it is shown (a measurement the window shows).
  std::function<void(App&)> before;
  // The window's content, inside its central panel; sets `close` to end the window (its own
  // buttons use the same close state as the title bar and the system's close).
  std::function<void(App&, bool& close)> content;
  // The owner's part of the close, after the window was shown with a close and before its
  // answer.
  std::function<void(App&)> closed;
  // The window's answer, carried out after the owner's part of the close and before the
  // window's open state is dropped (so an answer may take the state, or act on it).
  std::function<void(App&)> answer;
  // Import Body: the candidate rows its form holds.
  std::function<size_t(const App&)> candidate_count;
  // Edit Body: whether saving the form would import the body again.
  std::function<bool(const App&)> reimport_planned;
  // Drawn at the row's place every frame, after the window whether it showed or not (the
  // modal prompts that take their places among the windows).
  std::function<void(App&)> after;
};
// Indexed by WindowId.
using WindowHooks = std::array<WindowRowHooks, kSecondaryWindowCount>;

}  // namespace tvl::app::windows
