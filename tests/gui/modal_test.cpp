#include "gui/modal.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/controls.h"
#include "gui/painter.h"
#include "tests/gui/headless.h"

namespace tvl::gui::modal_test {

const PanelFrame kFrame{.fill = Color::rgb(14, 16, 24), .inner_margin = Margins::all(16.0f), .border_width = 1.0f,
                        .border = Color::rgb(42, 49, 66)};

// A main window with a button behind up to two prompts; what each reported in the last frame.
struct Scene {
  testing::HeadlessWindow window{{800.0f, 600.0f}};
  bool first_open = true, second_open = false, with_combo = false;
  bool first_dismissed = false, second_dismissed = false, behind_clicked = false, ok_clicked = false;
  int combo_choice = 0;
  const std::vector<std::string> entries{"one", "two", "three"};

  void draw() {
    first_dismissed = second_dismissed = behind_clicked = ok_clicked = false;
    if (button("BEHIND").clicked) behind_clicked = true;
    if (first_open)
      first_dismissed = modal_area("first_prompt", 300.0f, kFrame, [&] {
        label("First");
        if (with_combo) combo_box("Choice", combo_choice, entries);
        if (button("OK").clicked) ok_clicked = true;
      });
    if (second_open) second_dismissed = modal_area("second_prompt", 200.0f, kFrame, [&] { label("Second"); });
  }
  void frame() { window.frame([&] { draw(); }); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void key(Key k) {
    window.push(KeyEvent{k, true, false, {}});
    window.push(KeyEvent{k, false, false, {}});
    frame();
  }
  // A click at `p` that reports what any of its frames saw.
  struct Seen {
    bool first = false, second = false, behind = false, ok = false;
  };
  Seen click(Vec2 p) {
    Seen seen;
    const auto step = [&] {
      draw();
      seen.first |= first_dismissed;
      seen.second |= second_dismissed;
      seen.behind |= behind_clicked;
      seen.ok |= ok_clicked;
    };
    window.click(p, step);
    return seen;
  }
};

TEST(ModalArea, CentredAtItsWidthWithItsWidgetsRecordedAndTheWindowBehindOutOfReach) {
  Scene scene;
  scene.frames(3);
  const WidgetRow* first = nullptr;
  for (const WidgetRow& row : scene.window.widgets().rows)
    if (row.value == std::optional<std::string>("First")) first = &row;
  const WidgetRow* ok = scene.window.find("OK", "button");
  const WidgetRow* behind = scene.window.find("BEHIND", "button");
  ASSERT_TRUE(first && ok && behind);
  // Content starts 16 points in from a 332-point frame centred in the 800-point window.
  EXPECT_FLOAT_EQ(first->rect.min.x, (800.0f - 332.0f) / 2.0f + 16.0f);
  const Vec2 ok_centre = ok->rect.center();
  const Vec2 behind_centre = behind->rect.center();

  // A click on the window behind presses nothing there and dismisses the prompt.
  Scene::Seen seen = scene.click(behind_centre);
  EXPECT_FALSE(seen.behind);
  EXPECT_TRUE(seen.first);
  // A click inside the prompt presses its button and dismisses nothing.
  seen = scene.click(ok_centre);
  EXPECT_TRUE(seen.ok);
  EXPECT_FALSE(seen.first);
  // With the prompt gone the window behind takes the click again.
  scene.first_open = false;
  scene.frames(2);
  EXPECT_TRUE(scene.click(behind_centre).behind);
}

// The prompt's frame in the last frame's draw list: its outline's vertices, each inside the clip
// rectangle of the command that draws it (the toolkit clips a window's content half its padding
// inside the sides), and whether one lies on the left and one on the right edge.
struct OutlineSeen {
  bool all_inside_clip = true, left_edge = false, right_edge = false;
};
OutlineSeen prompt_outline(const ImGuiWindow& prompt) {
  OutlineSeen seen;
  const ImU32 outline = to_packed(kFrame.border);
  const ImDrawList& list = *prompt.DrawList;
  for (const ImDrawCmd& cmd : list.CmdBuffer)
    for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
      const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
      if (v.col != outline) continue;
      // a thin line's vertices stand 1.5 points out from its middle (the fringe is transparent)
      if (v.pos.x < cmd.ClipRect.x - 2.0f || v.pos.x > cmd.ClipRect.z + 2.0f || v.pos.y < cmd.ClipRect.y - 2.0f ||
          v.pos.y > cmd.ClipRect.w + 2.0f)
        seen.all_inside_clip = false;
      if (std::abs(v.pos.x - prompt.Pos.x) <= 1.0f) seen.left_edge = true;
      if (std::abs(v.pos.x - (prompt.Pos.x + prompt.Size.x)) <= 1.0f) seen.right_edge = true;
    }
  return seen;
}

TEST(ModalArea, TheFrameReachesTheWindowsEdgesAndCastsNoShadow) {
  Scene scene;
  scene.frames(3);
  const ImGuiWindow* prompt = ImGui::FindWindowByName("first_prompt");
  ASSERT_NE(prompt, nullptr);
  const OutlineSeen seen = prompt_outline(*prompt);
  EXPECT_TRUE(seen.left_edge && seen.right_edge) << "the outline runs down both sides";
  EXPECT_TRUE(seen.all_inside_clip) << "no part of the outline is clipped away";
  // The host puts its drop shadow under top-level windows that come forward on focus; a
  // prompt comes forward only when it appears.
  EXPECT_TRUE(prompt->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus);
}

TEST(ModalArea, EscapeReachesOnlyTheTopmostOfTwoPrompts) {
  Scene scene;
  scene.second_open = true;
  scene.frames(3);
  scene.key(Key::Escape);
  EXPECT_FALSE(scene.first_dismissed);
  EXPECT_TRUE(scene.second_dismissed);
  // Once the top one is gone the next Escape is the first one's.
  scene.second_open = false;
  scene.frames(2);
  scene.key(Key::Escape);
  EXPECT_TRUE(scene.first_dismissed);
}

TEST(ModalArea, APromptAppearingInTheFrameOfAnEscapeLeavesItToTheOneBelow) {
  Scene scene;
  scene.frames(3);
  scene.second_open = true;
  scene.key(Key::Escape);
  EXPECT_TRUE(scene.first_dismissed);
  EXPECT_FALSE(scene.second_dismissed);
}

TEST(ModalArea, ABackdropClickWhileAComboListIsOpenDismissesNothing) {
  Scene scene;
  scene.with_combo = true;
  scene.frames(3);
  const WidgetRow* combo = scene.window.find("Choice", "combobox");
  ASSERT_TRUE(combo);
  EXPECT_FALSE(scene.click(combo->rect.center()).first);
  bool open = false;
  scene.window.frame([&] {
    scene.draw();
    open = frame_interaction().popup_open;
  });
  ASSERT_TRUE(open);
  EXPECT_FALSE(scene.click({20.0f, 20.0f}).first);
  scene.frames(2);
  // The list closed with that click; the next one on the backdrop dismisses.
  EXPECT_TRUE(scene.click({20.0f, 20.0f}).first);
}

}  // namespace tvl::gui::modal_test
