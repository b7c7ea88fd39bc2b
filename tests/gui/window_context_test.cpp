#include "gui/controls.h"
#include "gui/ui.h"
#include "headless.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tvl::gui {
namespace {

TEST(HitTest, EdgesResizeAndDrawnTitleBarsDrag) {
  testing::HeadlessWindow window({800, 600});
  // A title bar across the top with a button in it.
  window.frame([] {
    mark_drag_region({{0, 0}, {800, 40}});
    ImGui::SetCursorScreenPos(ImVec2(700, 5));
    button("Close");
  });
  const WindowContext& c = window.context();
  const Vec2 size{800, 600};
  struct Case {
    Vec2 point;
    bool resizable;
    HitZone zone;
  };
  const Case cases[] = {
      {{2, 2}, true, HitZone::ResizeTopLeft},      {{10, 3}, true, HitZone::ResizeTopLeft},
      {{3, 10}, true, HitZone::ResizeTopLeft},     {{20, 3}, true, HitZone::ResizeTop},
      {{798, 598}, true, HitZone::ResizeBottomRight}, {{3, 300}, true, HitZone::ResizeLeft},
      {{797, 300}, true, HitZone::ResizeRight},    {{400, 597}, true, HitZone::ResizeBottom},
      {{790, 3}, true, HitZone::ResizeTopRight},   {{400, 20}, true, HitZone::Drag},
      {{705, 15}, true, HitZone::Normal},          // on the button
      {{400, 300}, true, HitZone::Normal},         {{2, 2}, false, HitZone::Drag},
      {{3, 300}, false, HitZone::Normal},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c.hit_test(k.point, size, k.resizable), k.zone) << k.point.x << "," << k.point.y;
}

TEST(HitTest, NoResizeZoneWhileAWidgetIsDraggedAndAgainAfterwards) {
  testing::HeadlessWindow window({800, 600});
  float value = 0.5f;
  auto content = [&] {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    ImGui::SetNextItemWidth(300);
    slider("Drag me", value, 0.0f, 1.0f);
  };
  window.frame(content);
  const Vec2 handle = window.find("Drag me", "slider")->rect.center();
  const WindowContext& c = window.context();
  window.push(PointerMoved{handle});
  window.frame(content);
  window.push(PointerButtonEvent{handle, PointerButton::Left, true, {}});
  window.frame(content);
  window.push(PointerMoved{{790, 300}});  // the slider follows the pointer out to the edge
  window.frame(content);
  EXPECT_EQ(c.hit_test({797, 300}, {800, 600}, true), HitZone::Normal);
  window.push(PointerButtonEvent{{790, 300}, PointerButton::Left, false, {}});
  window.frame(content);
  EXPECT_EQ(c.hit_test({797, 300}, {800, 600}, true), HitZone::ResizeRight);
}

TEST(AnimateValue, GlidesLinearlyToANewTargetAndAsksForFrames) {
  testing::HeadlessWindow window;
  float value = 0.0f;
  window.set_time(10.0);
  window.frame([&] { value = animate_value(7, 100.0f, 0.2f); });
  EXPECT_EQ(value, 100.0f);  // the first call starts at the target
  window.set_time(11.0);
  window.frame([&] { value = animate_value(7, 200.0f, 0.2f); });
  EXPECT_EQ(value, 100.0f);
  EXPECT_TRUE(window.context().repaint_after().has_value());
  window.set_time(11.1);
  window.frame([&] { value = animate_value(7, 200.0f, 0.2f); });
  EXPECT_NEAR(value, 150.0f, 1e-3f);
  window.set_time(11.3);
  window.frame([&] { value = animate_value(7, 200.0f, 0.2f); });
  EXPECT_EQ(value, 200.0f);
  EXPECT_FALSE(window.context().repaint_after().has_value());
  // Zero seconds jumps.
  window.frame([&] { value = animate_value(7, 50.0f, 0.0f); });
  EXPECT_EQ(value, 50.0f);
}

TEST(Repaint, TheEarliestRequestOfAFrameWins) {
  testing::HeadlessWindow window;
  window.frame([] {
    request_repaint_after(0.5);
    request_repaint_after(0.033);
    request_repaint_after(2.0);
  });
  EXPECT_NEAR(*window.context().repaint_after(), 0.033, 1e-12);
  window.frame([] {});
  EXPECT_FALSE(window.context().repaint_after().has_value());
}

TEST(PointerHeld, FollowsEveryButtonFromPressToReleaseSyntheticInputIncluded) {
  testing::HeadlessWindow window({400, 300});
  auto content = [] {};
  window.frame(content);
  EXPECT_FALSE(window.context().pointer_held());
  for (PointerButton button : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
    window.push(PointerButtonEvent{{50, 50}, button, true, {}});
    window.frames_until_idle(content);
    EXPECT_TRUE(window.context().pointer_held()) << static_cast<int>(button);
    window.push(PointerButtonEvent{{50, 50}, button, false, {}});
    window.frames_until_idle(content);
    EXPECT_FALSE(window.context().pointer_held()) << static_cast<int>(button);
  }
}

}  // namespace
}  // namespace tvl::gui
