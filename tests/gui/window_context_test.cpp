/*
 * Drives the GUI layer through a headless window: each test draws a frame from a lambda, pushes
 * pointer or key events, draws again, and then asks the window's context or looks up a widget by
 * label and role. Pushed input takes effect in a frame drawn afterwards, so the order of push,
 * set_time and frame is part of what each test checks. Tests that depend on time set the clock by
 * hand before drawing. The panel_pixels test is plain arithmetic and needs no window.
 */
#include "gui/controls.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "headless.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace tvl::gui {
namespace {

TEST(HitTest, EdgesResizeAndDrawnTitleBarsDrag) {
  // hit_test is asked after the frame has ended, so it answers from the drag region and the
  // widgets which that frame laid out.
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
  // Corners reach further along an edge than the edge strip is thick: {10, 3} is still the
  // top-left corner, while {20, 3} is plain top edge. Resize zones win over the drag region
  // beneath them, and a button inside the drag region wins over dragging. With resizable false the
  // same {2, 2} falls through to the title bar and becomes Drag, and {3, 300}, which has no bar
  // beneath it, becomes Normal.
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
  // This reference is held across the frames below, so each hit_test call sees the state left by
  // the latest frame.
  const WindowContext& c = window.context();
  // The pointer is moved and a frame drawn before the press, so the slider is already under the
  // pointer when the button goes down.
  window.push(PointerMoved{handle});
  window.frame(content);
  window.push(PointerButtonEvent{handle, PointerButton::Left, true, {}});
  window.frame(content);
  window.push(PointerMoved{{790, 300}});  // the slider follows the pointer out to the edge
  window.frame(content);
  // {797, 300} would be the right resize edge, but the button is still held on the slider, and a
  // resize cursor or a window resize must not interrupt that drag. After the release below, the
  // same point gives ResizeRight again.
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
  // The frame that changes the target still returns the old value, because no time has passed
  // since the glide began. It must ask for a repaint, or an idle window would stay at 100.
  window.set_time(11.0);
  window.frame([&] { value = animate_value(7, 200.0f, 0.2f); });
  EXPECT_EQ(value, 100.0f);
  EXPECT_TRUE(window.context().repaint_after().has_value());
  // 0.1 s of the 0.2 s glide has passed, so the value is 100 + (200 - 100) * 0.5 = 150. The
  // comparison allows a small error because the elapsed time is a difference of floating-point
  // clock values.
  window.set_time(11.1);
  window.frame([&] { value = animate_value(7, 200.0f, 0.2f); });
  EXPECT_NEAR(value, 150.0f, 1e-3f);
  // 0.3 s is past the end of the glide: the value must land exactly on the target and the repaint
  // requests must stop, or the window would redraw forever.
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
  // The smallest delay is placed second, so neither keeping the first request nor keeping the last
  // one would pass.
  window.frame([] {
    request_repaint_after(0.5);
    request_repaint_after(0.033);
    request_repaint_after(2.0);
  });
  EXPECT_NEAR(*window.context().repaint_after(), 0.033, 1e-12);
  // Requests belong to the frame that made them: a frame which asks for nothing clears the earlier
  // 0.033.
  window.frame([] {});
  EXPECT_FALSE(window.context().repaint_after().has_value());
}

TEST(PanelPixels, EachEdgeRoundsToTheNearestPixel) {
  // Each edge is scaled and rounded by itself, so two panels that share an edge in points also
  // share it in pixels. At scale 1.25, 10 becomes 12.5 and rounds to 13, and 110 becomes 137.5 and
  // rounds to 138. In the last case the bottom, 0.2 * 2 = 0.4, rounds to 0 and ends up above the
  // top, 0.6, which rounds to 1.
  const struct {
    Rect rect;
    float pixels_per_point;
    PixelRect pixels;
  } cases[] = {
      {{{10.0f, 20.0f}, {110.0f, 70.0f}}, 1.0f, {10, 20, 110, 70}},
      {{{10.4f, 20.5f}, {110.6f, 70.49f}}, 1.0f, {10, 21, 111, 70}},
      {{{10.0f, 20.0f}, {110.0f, 70.0f}}, 1.25f, {13, 25, 138, 88}},
      {{{0.3f, 0.3f}, {0.3f, 0.2f}}, 2.0f, {1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panel_pixels(c.rect, c.pixels_per_point), c.pixels) << c.rect.min.x << " at " << c.pixels_per_point;
  }
  // Sizes come from the rounded edges, not from rounding the size: 88 - 25 = 63 for a height of
  // 62.5. An inverted rectangle reports 0 instead of -1.
  EXPECT_EQ((PixelRect{13, 25, 138, 88}.width()), 125);
  EXPECT_EQ((PixelRect{13, 25, 138, 88}.height()), 63);
  EXPECT_EQ((PixelRect{1, 1, 1, 0}.height()), 0);
}

TEST(TexturePicture, CoversItsPixelsTexelForPixelBottomRowLast) {
  testing::HeadlessWindow window({200.0f, 100.0f});
  window.frame([] {
    // The picture is given in pixels, and the vertex positions below must equal those numbers
    // exactly, so one texel lands on one pixel.
    add_texture_picture(7, {10, 20, 110, 70});
    add_texture_picture(8, {10, 20, 10, 70});  // no pixels: nothing drawn
  });
  const ImDrawData* data = window.context().draw_data();
  ASSERT_NE(data, nullptr);
  std::vector<ImDrawVert> corners;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList& list = *data->CmdLists[n];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      EXPECT_NE(cmd.TextureId, reinterpret_cast<ImTextureID>(intptr_t{8}));
      if (cmd.TextureId != reinterpret_cast<ImTextureID>(intptr_t{7})) continue;
      ASSERT_EQ(cmd.ElemCount, 6u);
      // An index is relative to the command's own vertex offset, so both offsets are needed to
      // reach the right vertex. The six indices are the two triangles of one quad, with two
      // corners appearing twice.
      for (unsigned i = 0; i < cmd.ElemCount; ++i) corners.push_back(list.VtxBuffer[list.IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset]);
    }
  }
  ASSERT_EQ(corners.size(), 6u);
  bool top_left = false, bottom_right = false;
  for (const ImDrawVert& v : corners) {
    // Vertical texture coordinates are flipped: the top of the picture samples v = 1 and the
    // bottom v = 0, so the texture's first row is shown at the bottom. White vertices leave the
    // texel colours unchanged.
    top_left |= v.pos.x == 10.0f && v.pos.y == 20.0f && v.uv.x == 0.0f && v.uv.y == 1.0f;
    bottom_right |= v.pos.x == 110.0f && v.pos.y == 70.0f && v.uv.x == 1.0f && v.uv.y == 0.0f;
    EXPECT_EQ(v.col, IM_COL32_WHITE);
  }
  EXPECT_TRUE(top_left && bottom_right);
}

TEST(PointerHeld, FollowsEveryButtonFromPressToReleaseSyntheticInputIncluded) {
  testing::HeadlessWindow window({400, 300});
  auto content = [] {};
  window.frame(content);
  EXPECT_FALSE(window.context().pointer_held());
  // Each button is released before the next is pressed, so a button left stuck would show up in
  // its own turn. Frames run until idle to let the queued event be fully taken in before the state
  // is read.
  for (PointerButton button : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
    window.push(PointerButtonEvent{{50, 50}, button, true, {}});
    window.frames_until_idle(content);
    EXPECT_TRUE(window.context().pointer_held()) << static_cast<int>(button);
    window.push(PointerButtonEvent{{50, 50}, button, false, {}});
    window.frames_until_idle(content);
    EXPECT_FALSE(window.context().pointer_held()) << static_cast<int>(button);
  }
}

// [SECTION] Frames the toolkit still needs

TEST(NextFrame, AListOpenedByAClickIsMeasuredOnceAndAsksForTheFrameThatShowsIt) {
  testing::HeadlessWindow window({400, 300});
  const std::vector<std::string> entries = {"one", "two"};
  int selected = 0;
  auto draw = [&] { combo_box("Pick", selected, entries); };
  window.frame(draw);
  EXPECT_FALSE(window.context().wants_next_frame());
  const Vec2 at = window.find("Pick", "combobox")->rect.center();
  window.push(PointerMoved{at});
  window.frame(draw);
  window.push(PointerButtonEvent{at, PointerButton::Left, true, {}});
  window.frame(draw);
  // the press opened the list: the next frame lays it out unseen to measure it, and asks for one more
  window.frame(draw);
  EXPECT_TRUE(window.context().wants_next_frame());
  window.frame(draw);
  EXPECT_FALSE(window.context().wants_next_frame());
  EXPECT_NE(window.find("two", "listitem"), nullptr);
}

// [SECTION] Double-clicks by the events' own times

// Two clicks `gap` seconds apart on the slider row's rail (each press held 40 ms), delivered as
// a host delivers them: every event that happened before a frame starts reaches that frame,
// at frames `frame_seconds` apart. True when the row was reset.
bool double_click_resets(double gap, double frame_seconds) {
  // The value starts at 0.5, away from the default of 0.08, so finding exactly 0.08 at the end
  // means the row was reset.
  testing::HeadlessWindow window({400.0f, 200.0f});
  float value = 0.5f;
  auto draw = [&] { slider_row(value, 3, "radius", 0.08f, 0.005f, 0.6f); };
  window.frame(draw);
  const Vec2 at = window.find("radius", "slider")->rect.center();
  window.push(PointerMoved{at});
  window.frame(draw);
  const double start = 10.0;
  struct Timed {
    double at;
    bool pressed;
  };
  const Timed events[] = {{start, true}, {start + 0.04, false}, {start + gap, true}, {start + gap + 0.04, false}};
  size_t next = 0;
  // The loop runs a full second past the second press, so even 0.2 s frames deliver all four
  // events. With a gap of 0.08 s and such frames, the first press arrives in the frame at 10.001
  // and the other three events together in the one at 10.201.
  for (double frame_time = start + 0.001; frame_time < start + gap + 1.0; frame_time += frame_seconds) {
    for (; next < std::size(events) && events[next].at <= frame_time; ++next)
      window.push(PointerButtonEvent{at, PointerButton::Left, events[next].pressed, {}, events[next].at});
    window.set_time(frame_time);
    window.frame(draw);
  }
  return value == 0.08f;
}

TEST(DoubleClick, IsToldByTheEventsTimesNotByTheFrames) {
  // The limit lies between 0.25 and 0.6 s. At 0.2 s frames the 0.25 s pair is delivered in the
  // frames at 10.001 and 10.401, 0.4 s apart, yet it must still count as a double-click.
  const struct {
    double gap;
    bool resets;
  } cases[] = {{0.080, true}, {0.250, true}, {0.600, false}};
  for (const double frame_seconds : {0.016, 0.200})
    for (const auto& c : cases)
      EXPECT_EQ(double_click_resets(c.gap, frame_seconds), c.resets)
          << c.gap * 1000.0 << " ms between the clicks, frames of " << frame_seconds * 1000.0 << " ms";
}

// [SECTION] Escape and open lists

TEST(Escape, ClosesAnOpenListAndOnlyThat) {
  testing::HeadlessWindow window({400, 300});
  const std::vector<std::string> entries = {"one", "two"};
  int selected = 0;
  bool escape_seen = false;
  auto draw = [&] {
    combo_box("Pick", selected, entries);
    escape_seen |= key_pressed(Key::Escape);
  };
  window.frame(draw);
  window.click(window.find("Pick", "combobox")->rect.center(), draw);
  // One more frame, since a newly opened list is first laid out unseen and its entries can be
  // found only after that.
  window.frame(draw);
  ASSERT_NE(window.find("two", "listitem"), nullptr);
  // escape_seen accumulates over frames, so it is cleared here to cover just the key press that
  // follows.
  escape_seen = false;
  window.push(KeyEvent{Key::Escape, true, false, {}});
  window.frame(draw);
  // The release lets the second Escape below count as a new press instead of a key still held.
  window.push(KeyEvent{Key::Escape, false, false, {}});
  window.frame(draw);
  EXPECT_EQ(window.find("two", "listitem"), nullptr) << "the list closed";
  EXPECT_EQ(selected, 0) << "nothing picked";
  EXPECT_FALSE(escape_seen) << "the key was the list's alone: no window or prompt saw it";
  // with no list open, Escape reaches the window as before
  window.push(KeyEvent{Key::Escape, true, false, {}});
  window.frame(draw);
  EXPECT_TRUE(escape_seen);
}

}  // namespace
}  // namespace tvl::gui
