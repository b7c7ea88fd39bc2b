// The main window's tooltips on the real frame loop: create_app and update_frame on the GUI
// layer's host (its own X server under the harness), no game. The pointer rests (synthetic
// input) on a button of the real unsaved-changes prompt, of the real Build pane and of the
// build bar; each tooltip, measured as the toolkit placed its window, stands clear of its own
// button and of the buttons beside it; the build bar's tooltip ends when Send Feedback opens.
// Screenshots go to <build>/e2e-screens/tooltips_gl/.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app.h"
#include "app/base/host_ctx.h"
#include "app/build/build_pane.h"
#include "app/feedback/actions.h"
#include "app/kit/windows/secondary.h"
#include "gui/host.h"
#include "gui/recorder.h"
#include "testkit/lib/headless_app.h"
#include "tests/app/wardrobe/gl/frame_script.h"

namespace tvl::app::main_window::tooltips_gl_test {

using wardrobe::gl_script::FrameScript;

constexpr gui::ViewportId kMain = gui::kRootViewport;

// The tooltip window the main window's frame drew, as the toolkit placed it.
std::optional<gui::Rect> drawn_tooltip() {
  for (ImGuiWindow* window : GImGui->Windows)
    if ((window->Flags & ImGuiWindowFlags_Tooltip) != 0 && window->Active && !window->Hidden)
      return gui::rect_from_min_size({window->Pos.x, window->Pos.y}, {window->Size.x, window->Size.y});
  return std::nullopt;
}

// Overlap with some area; touching edges cover nothing.
bool covers(const gui::Rect& a, const gui::Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// The text of the tooltip in the window's last frame; empty without one.
std::string tooltip_text(const gui::Host& host, gui::ViewportId window) {
  if (const gui::WindowWidgets* widgets = host.widgets(window))
    for (const gui::WidgetRow& row : widgets->rows)
      if (row.layer && row.layer->order == gui::kLayerTooltip && row.value) return *row.value;
  return {};
}

// One tooltip to check: the button the pointer rests on, its text, and the buttons it must
// not cover besides its own.
struct TooltipCase {
  std::string name;
  std::string button;  // the button's label in the widget rows
  std::string text;
  std::vector<std::string> neighbours;
};

TEST(MainWindowTooltips, StandClearOfTheirButtonAndNeighboursAndEndWhenAWindowOpens) {
  auto opened = gui::open_host(gui::MainWindowOptions{});
  ASSERT_TRUE(opened.has_value()) << opened.error().error;
  gui::Host& host = *opened->host;
  testkit::HeadlessAppOptions options = testkit::no_game_options(make_host_ctx(host));
  settings::Settings settings;
  settings.check_updates_on_start = false;
  options.settings = settings;
  testkit::HeadlessApp headless(std::move(options));
  tvl::app::App& app = headless.app();
  host.set_recording(true);

  FrameScript script(app, host, "tooltips_gl");
  std::optional<gui::Rect> tooltip;
  script.test_windows = [&](gui::Host&) { tooltip = drawn_tooltip(); };
  auto button = [&](std::string_view label) { return wardrobe::gl_script::find_row(host, kMain, label, "button"); };
  // Rests the pointer on the case's button, waits for its tooltip, then checks where it stands.
  auto check_case = [&](const TooltipCase& c) {
    script.wait_for(c.name + ": its button", [&, c] { return button(c.button) != nullptr; }, std::chrono::seconds(30));
    script.wait(3);
    script.add(c.name + ": the pointer rests", [&, c] {
      host.queue_input(kMain, {gui::PointerMoved{button(c.button)->rect.center()}});
      return true;
    });
    script.wait_for(c.name + ": its tooltip", [&, c] { return tooltip_text(host, kMain) == c.text && tooltip; },
                    std::chrono::seconds(30));
    script.screenshot(kMain, c.name, false);
    script.add(c.name + ": clear of its button and neighbours", [&, c] {
      EXPECT_EQ(tooltip_text(host, kMain), c.text) << c.name;
      if (!tooltip) {
        ADD_FAILURE() << c.name << ": no tooltip";
        return true;
      }
      const gui::WidgetRow* own = button(c.button);
      EXPECT_FALSE(own == nullptr || covers(*tooltip, own->rect)) << c.name << ": over its own button";
      for (const std::string& neighbour : c.neighbours) {
        const gui::WidgetRow* other = button(neighbour);
        EXPECT_NE(other, nullptr) << c.name << ": no " << neighbour;
        if (other != nullptr) {
          EXPECT_FALSE(covers(*tooltip, other->rect)) << c.name << ": over " << neighbour;
        }
      }
      host.queue_input(kMain, {gui::PointerGone{}});
      return true;
    });
    script.wait(3);
  };

  // the unsaved-changes prompt over the main window
  script.add("the unsaved-changes prompt", [&] {
    app.project.held_action = UnsavedReason::New;
    return true;
  });
  check_case({"dont_save", "DON'T SAVE", "Carry on and lose the changes", {"SAVE", "CANCEL"}});
  check_case({"prompt_cancel", "CANCEL", "Go back to the project", {"DON'T SAVE"}});
  script.add("the prompt answered", [&] {
    app.project.held_action.reset();
    return true;
  });

  // the Build pane over the side panel: DEPLOY MOD (disabled, its reason) above CLOSE
  script.add("the Build pane", [&] {
    build::open_build_pane(app);
    return true;
  });
  script.wait(30);
  check_case({"deploy_mod", "DEPLOY MOD", "Needs the game folder, WolvenKit CLI, a body and a configuration",
              {"Close build pane"}});
  check_case({"close_pane", "Close build pane", "Close the build pane (Esc)", {"DEPLOY MOD"}});
  script.add("the Build pane closed", [&] {
    build::close_build_pane(app);
    return true;
  });
  script.wait(30);

  // a tooltip standing in the main window ends when Send Feedback opens
  const std::string build_hover = "The mod's name and contents, Deploy and Export, and the build's progress";
  script.wait_for("the build bar", [&] { return button("BUILD") != nullptr; }, std::chrono::seconds(30));
  script.add("the pointer rests on BUILD", [&] {
    host.queue_input(kMain, {gui::PointerMoved{button("BUILD")->rect.center()}});
    return true;
  });
  script.wait_for("BUILD's tooltip", [&] { return tooltip_text(host, kMain) == build_hover; }, std::chrono::seconds(30));
  script.add("Send Feedback opens", [&] {
    feedback_window::open_feedback_window(app);
    return true;
  });
  const gui::ViewportId feedback_window = windows::window_viewport(windows::WindowId::Feedback);
  script.wait_for("Send Feedback drawn", [&] { return host.widgets(feedback_window) != nullptr; },
                  std::chrono::seconds(30));
  script.wait(3);
  script.add("no tooltip stands beside it", [&] {
    EXPECT_EQ(tooltip_text(host, kMain), "");
    EXPECT_FALSE(tooltip.has_value());
    return true;
  });
  script.screenshot(kMain, "feedback_opened", false);

  const auto run = host.run(script);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
}

}  // namespace tvl::app::main_window::tooltips_gl_test
