/*
 * Feeds pointer events to a headless window that holds one click-sensing canvas and checks what
 * the pointer services report. push queues an event and runs the frame that handles it, so each
 * Seen describes a single frame. Held buttons and the pointer's place carry over between frames,
 * so the order of the pushes matters.
 */
#include "gui/ui.h"

#include <gtest/gtest.h>

#include <optional>

#include <imgui.h>

#include "gui/controls.h"
#include "tests/gui/headless.h"

namespace tvl::gui::pointer_input_test {

// A click-sensing area at (100, 100) to (300, 300) and what this frame's pointer services say.
struct Seen {
  Response response;
  Vec2 scroll;
  Vec2 delta;
  std::optional<Vec2> position;
  bool primary_drag = false;
  bool secondary_drag = false;
  bool clicked_in_place = false;
};

Seen frame(testing::HeadlessWindow& window) {
  Seen seen;
  window.frame([&] {
    // The space above and the cursor's x put the canvas at (100, 100). Both must come before the
    // canvas call, and the tests' pointer positions rely on the result.
    add_space(100.0f);
    ImGui::SetCursorPosX(100.0f);
    seen.response = canvas("area", {200.0f, 200.0f});
    seen.scroll = scroll_points();
    seen.delta = pointer_delta();
    seen.position = pointer_position();
    // Drags and clicks in place are asked of this frame's response, so the canvas has to be drawn
    // first.
    seen.primary_drag = dragged_by(seen.response, PointerButton::Left);
    seen.secondary_drag = dragged_by(seen.response, PointerButton::Right);
    seen.clicked_in_place = gui::clicked_in_place(seen.response);
    if (seen.response.hovered) set_crosshair();
  });
  return seen;
}

Seen push(testing::HeadlessWindow& window, InputEvent event) {
  window.push(std::move(event));
  return frame(window);
}

TEST(PointerInput, WheelInPointsMovementAndTheCrosshair) {
  testing::HeadlessWindow window;
  // Before any pointer event the position is empty, not (0, 0).
  EXPECT_FALSE(frame(window).position);
  Seen seen = push(window, PointerMoved{{150.0f, 150.0f}});
  ASSERT_TRUE(seen.position);
  EXPECT_EQ(*seen.position, (Vec2{150.0f, 150.0f}));
  EXPECT_EQ(seen.delta, (Vec2{}));  // entering the window is no movement
  EXPECT_EQ(window.context().cursor(), kCrosshairCursor);
  seen = push(window, PointerMoved{{170.0f, 140.0f}});
  EXPECT_EQ(seen.delta, (Vec2{20.0f, -10.0f}));
  seen = push(window, WheelEvent{{0.0f, 50.0f}});
  EXPECT_FLOAT_EQ(seen.scroll.y, 50.0f);
  // Wheel events are in points and pass through with their sign, so this check also pins one wheel
  // step at 85 points.
  seen = push(window, WheelEvent{{0.0f, -kPointsPerWheelStep}});
  EXPECT_FLOAT_EQ(seen.scroll.y, -85.0f);
  EXPECT_EQ(frame(window).scroll, (Vec2{}));  // one frame only
  seen = push(window, PointerMoved{{400.0f, 400.0f}});
  // (400, 400) is outside the area, so this frame does not call set_crosshair. The crosshair does
  // not last by itself; it has to be asked for in each frame.
  EXPECT_NE(window.context().cursor(), kCrosshairCursor);
}

TEST(PointerInput, DragsBelongToTheWidgetTheyBeganOn) {
  testing::HeadlessWindow window;
  frame(window);
  for (PointerButton button : {PointerButton::Left, PointerButton::Right}) {
    const bool primary = button == PointerButton::Left;
    push(window, PointerMoved{{150.0f, 150.0f}});
    Seen seen = push(window, PointerButtonEvent{{150.0f, 150.0f}, button, true, {}});
    EXPECT_EQ(primary ? seen.primary_drag : seen.secondary_drag, true);
    // still the area's drag once the pointer leaves it
    seen = push(window, PointerMoved{{450.0f, 150.0f}});
    EXPECT_EQ(primary ? seen.primary_drag : seen.secondary_drag, true);
    EXPECT_EQ(seen.delta, (Vec2{300.0f, 0.0f}));
    seen = push(window, PointerButtonEvent{{450.0f, 150.0f}, button, false, {}});
    // In the frame of the release the drag has already ended, and the 300 points travelled keep it
    // from being a click in place.
    EXPECT_FALSE(seen.primary_drag || seen.secondary_drag);
    EXPECT_FALSE(seen.clicked_in_place);
  }
  // a press outside the area drags nothing of it
  push(window, PointerMoved{{50.0f, 50.0f}});
  Seen seen = push(window, PointerButtonEvent{{50.0f, 50.0f}, PointerButton::Right, true, {}});
  // The pointer is now over the area with the button still down, yet where the press began decides
  // whose drag it is.
  seen = push(window, PointerMoved{{150.0f, 150.0f}});
  EXPECT_FALSE(seen.secondary_drag);
  push(window, PointerButtonEvent{{150.0f, 150.0f}, PointerButton::Right, false, {}});
}

TEST(PointerInput, AClickThatMovedPastTheThresholdIsNoClickInPlace) {
  testing::HeadlessWindow window;
  frame(window);
  struct Case {
    float moved;
    bool in_place;
  };
  for (const Case c : {Case{0.0f, true}, Case{2.0f, true}, Case{40.0f, false}}) {
    // Brings the pointer back to the start, since the case before may have ended elsewhere.
    push(window, PointerMoved{{150.0f, 150.0f}});
    push(window, PointerButtonEvent{{150.0f, 150.0f}, PointerButton::Left, true, {}});
    push(window, PointerMoved{{150.0f + c.moved, 150.0f}});
    const Seen seen = push(window, PointerButtonEvent{{150.0f + c.moved, 150.0f}, PointerButton::Left, false, {}});
    // Even after 40 points the release at x = 190 is still inside the area, so the response counts
    // as clicked in every case. Only clicked_in_place tells the long move apart; its threshold
    // lies between 2 and 40 points.
    EXPECT_TRUE(seen.response.clicked) << c.moved;
    EXPECT_EQ(seen.clicked_in_place, c.in_place) << c.moved;
  }
  // an accessibility click counts
  const uint64_t id = window.find("area")->id;
  const Seen seen = push(window, AccessRequest{id, AccessAction::Click});
  EXPECT_TRUE(seen.clicked_in_place);
}

}  // namespace tvl::gui::pointer_input_test
