/*
 * Draws one window's title bar, contents and outline in a headless ImGui frame and checks what
 * they ask of the host. The host is a recording fake: cursors, close requests and inner sizes pile
 * up in its lists, and the tests compare those lists after a known number of frames. Positions
 * come from two other sources, the widget rows of the drawn frame and the window's hit test. Input
 * is queued first and takes effect in the frame drawn after it, so the number and order of frames
 * matter throughout.
 */
#include "app/kit/windows/frames.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "gui/controls.h"
#include "gui/palette.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::app::windows::frames_test {

using gui::HitZone;
using gui::Vec2;

// A secondary window drawn headless: the title bar, a text field and a combo box below it,
// the outline last, as a window's content does it every frame.
struct FramedWindow {
  // The pointer positions in the tests are worked out for this default size: x = 518 is 2 from the
  // right edge and y = 470 is 4 from the bottom. Changing it moves those points out of their
  // zones.
  explicit FramedWindow(Vec2 size = {520.0f, 474.0f}) : window(size) {}

  testkit::FakeHostCtx ctx;
  gui::testing::HeadlessWindow window;
  bool resizable = true;
  bool embedded = false;
  std::optional<uint64_t> icon;
  std::string field;
  int choice = 0;
  // Overwritten by every draw, so it holds the answer of the last frame drawn and has to be read
  // straight after the frame that matters.
  bool close_clicked = false;

  void draw() {
    gui::PanelLayout layout;
    close_clicked = draw_window_title_bar(ctx, layout, "Manage Wardrobe", icon, embedded);
    layout.central({}, [&] {
      gui::text_field("##name", field, "Mod name", 200.0f);
      static const std::vector<std::string> kEntries{"body", "project", "nothing"};
      gui::combo_box("On start", choice, kEntries);
    });
    draw_window_outline(ctx, resizable, embedded);
  }
  void frame() { window.frame([&] { draw(); }); }
  // Draws exactly one frame, so over a resize zone one call adds one entry to ctx.cursors. Tests
  // that count cursors rely on this.
  void point_at(Vec2 p) {
    window.push(gui::PointerMoved{p});
    frame();
  }
  // The drawing goes in as a callback because the click has to draw the window itself for the
  // events to be handled.
  void click(Vec2 p) { window.click(p, [&] { draw(); }); }
  // Press and release go into separate frames, so the key is up again afterwards and a second call
  // counts as a new press.
  void press_escape() {
    window.push(gui::KeyEvent{gui::Key::Escape, true, false, {}});
    frame();
    window.push(gui::KeyEvent{gui::Key::Escape, false, false, {}});
    frame();
  }
  // Looks a widget up among those of the drawn window. The result is a reference, so a test that
  // draws more frames before using it again should take a copy, as the combo box test does.
  const gui::WidgetRow& row(std::string_view label, std::string_view role = {}) {
    const gui::WidgetRow* found = window.find(label, role);
    // The fatal ASSERT macros need a function returning void, so a missing widget is reported here
    // and an empty row is handed back; the test then goes on without a null dereference.
    EXPECT_NE(found, nullptr) << label;
    static const gui::WidgetRow kNone{};
    return found != nullptr ? *found : kNone;
  }
};

TEST(ResizeZone, CornersFirstThenLeftRightTopBottom) {
  // The four floats are the pointer's distances from the window's edges, not coordinates.
  struct Case {
    const char* name;
    float left, right, top, bottom;
    HitZone zone;
  };
  // The rows pin two strict limits. A corner needs both distances under 12 and at least one under
  // 5: 3 and 8 qualify, 8 and 8 do not. An edge needs its own distance under 5, so 12 from the
  // left and 4 from the top is past the corner but still the top edge. In very small windows
  // several zones match at once, and the order of the checks decides.
  const Case cases[] = {
      {"3 from the left, 8 from the top", 3, 500, 8, 400, HitZone::ResizeTopLeft},
      {"8 and 8", 8, 500, 8, 400, HitZone::Normal},
      {"8 from the left, 3 from the top", 8, 500, 3, 400, HitZone::ResizeTopLeft},
      {"11.9 and 4.9", 11.9f, 500, 4.9f, 400, HitZone::ResizeTopLeft},
      {"12 is past the corner", 12, 500, 4, 400, HitZone::ResizeTop},
      {"5 is past the edge", 5, 500, 300, 100, HitZone::Normal},
      {"top-right", 500, 2, 10, 400, HitZone::ResizeTopRight},
      {"bottom-left", 4, 500, 400, 11, HitZone::ResizeBottomLeft},
      {"bottom-right", 500, 1, 400, 1, HitZone::ResizeBottomRight},
      {"under 24 wide: top-left wins over top-right", 10, 10, 3, 400, HitZone::ResizeTopLeft},
      {"under 24 high: top-left wins over bottom-left", 3, 500, 10, 10, HitZone::ResizeTopLeft},
      {"under 24 both ways: top-right wins over the bottom corners", 20, 3, 10, 10, HitZone::ResizeTopRight},
      {"left edge", 4.9f, 500, 200, 200, HitZone::ResizeLeft},
      {"under 10 wide: left before right", 4, 4, 200, 200, HitZone::ResizeLeft},
      {"right edge", 500, 0, 200, 200, HitZone::ResizeRight},
      {"under 10 high: top before bottom", 200, 200, 4, 4, HitZone::ResizeTop},
      {"bottom edge", 200, 200, 300, 0.5f, HitZone::ResizeBottom},
      {"inside", 200, 200, 200, 200, HitZone::Normal},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::resize_zone(c.left, c.right, c.top, c.bottom), c.zone) << c.name;
}

TEST(DrawWindowOutline, ThePointerOverAZoneShowsItsCursor) {
  struct Case {
    Vec2 pointer;
    std::optional<HitZone> cursor;
  };
  // Distances follow from the 520 x 474 window. {515, 470} is 5 from the right and 4 from the
  // bottom, so it is a corner although 5 alone would miss the right edge; {8, 8} is near two edges
  // but under 5 from neither.
  const Case cases[] = {
      {{3, 8}, HitZone::ResizeTopLeft},      {{8, 8}, std::nullopt},
      {{517, 3}, HitZone::ResizeTopRight},   {{2, 470}, HitZone::ResizeBottomLeft},
      {{515, 470}, HitZone::ResizeBottomRight}, {{2, 200}, HitZone::ResizeLeft},
      {{518, 200}, HitZone::ResizeRight},    {{200, 1}, HitZone::ResizeTop},
      {{200, 472}, HitZone::ResizeBottom},   {{260, 200}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new window for each case, because the recorded cursors add up over frames.
    FramedWindow w;
    w.point_at(c.pointer);
    if (c.cursor) EXPECT_EQ(w.ctx.cursors, std::vector<HitZone>{*c.cursor}) << c.pointer.x << "," << c.pointer.y;
    else EXPECT_TRUE(w.ctx.cursors.empty()) << c.pointer.x << "," << c.pointer.y;
  }
}

TEST(DrawWindowOutline, OnlyResizableWindowsShowResizeCursors) {
  struct Case {
    const char* window;
    bool resizable;
  };
  // Settings keeps its size; Manage Wardrobe is resized by the user.
  for (const Case& c : {Case{"settings", false}, Case{"manage_wardrobe", true}}) {
    FramedWindow w;
    w.resizable = c.resizable;
    // One corner, one edge at the side and one at the bottom, a frame for each, hence three
    // cursors when the window is resizable and none when it is not.
    for (const Vec2 p : {Vec2{3, 8}, Vec2{518, 200}, Vec2{200, 472}}) w.point_at(p);
    EXPECT_EQ(w.ctx.cursors.size(), c.resizable ? 3u : 0u) << c.window;
  }
}

// The vertices of the window's foreground layer in its last frame.
int foreground_vertices() { return ImGui::GetForegroundDrawList()->VtxBuffer.Size; }

// The outline and the resize cursors go together: a window that loses one loses the other, which
// is why both are checked against the same expected flag.
TEST(DrawWindowOutline, AOnePixelOutlineUnlessMaximisedFullScreenOrEmbedded) {
  struct Case {
    const char* name;
    bool maximized, fullscreen, embedded;
    bool outline;
  };
  const Case cases[] = {
      {"a plain window", false, false, false, true},
      {"maximised", true, false, false, false},
      {"full screen", false, true, false, false},
      {"embedded", false, false, true, false},
  };
  for (const Case& c : cases) {
    FramedWindow w;
    // The host's state is kept per viewport, and the headless window is drawn in the root
    // viewport, so that is the id to mark.
    if (c.maximized) w.ctx.maximized.insert(gui::kRootViewport);
    if (c.fullscreen) w.ctx.fullscreen.insert(gui::kRootViewport);
    w.embedded = c.embedded;
    w.point_at({2, 200});  // over the left edge
    // Any vertex in the foreground layer counts as the outline, which works as long as nothing
    // else draws there in these frames.
    EXPECT_EQ(foreground_vertices() > 0, c.outline) << c.name;
    EXPECT_EQ(w.ctx.cursors.size(), c.outline ? 1u : 0u) << c.name;
    if (c.outline) {
      const ImDrawVert& first = ImGui::GetForegroundDrawList()->VtxBuffer[0];
      EXPECT_EQ(first.col, gui::to_packed(gui::palette().outline)) << c.name;
    }
  }
}

TEST(DrawWindowOutline, AnOpenComboListTakesTheCursorsAndTheResizeZones) {
  FramedWindow w;
  w.frame();
  w.frame();
  // A copy and not a reference: its rectangle is used again after many more frames to open the
  // list a second time.
  const gui::WidgetRow combo = w.row("On start", "combobox");
  w.click(combo.rect.center());
  // Drops whatever was recorded while the list was being opened, so the check below sees the next
  // two frames alone.
  w.ctx.cursors.clear();
  w.point_at({2, 200});
  w.point_at({515, 470});
  EXPECT_TRUE(w.ctx.cursors.empty());
  const Vec2 size{520, 474};
  // The cursor shown and the hit test are separate answers to the host, so both must give way to
  // the list. With the list closed the same point {2, 200} is ResizeLeft, as checked further down.
  EXPECT_EQ(w.window.context().hit_test({2, 200}, size, true), HitZone::Normal);
  EXPECT_EQ(w.window.context().hit_test({515, 470}, size, true), HitZone::Normal);

  // Escape while the list is open closes the list and not the window; the edges work again.
  w.press_escape();
  EXPECT_TRUE(w.ctx.close_requests.empty());
  w.ctx.cursors.clear();
  w.point_at({2, 200});
  EXPECT_EQ(w.ctx.cursors, std::vector<HitZone>{HitZone::ResizeLeft});
  EXPECT_EQ(w.window.context().hit_test({2, 200}, size, true), HitZone::ResizeLeft);

  // A click beside an open list closes it too.
  w.click(combo.rect.center());
  // A point well away from the edges and outside the list, so the click does nothing but close it.
  w.click({260, 300});
  w.ctx.cursors.clear();
  w.point_at({2, 200});
  EXPECT_EQ(w.ctx.cursors, std::vector<HitZone>{HitZone::ResizeLeft});
}

TEST(SyncWindowZoom, AZoomChangeSetsEachFixedWindowsSizeOnceAtTheNewScale) {
  testkit::FakeHostCtx ctx;
  gui::testing::HeadlessWindow main({1400, 900});
  struct Fixed {
    gui::ViewportId id;
    gui::WindowOptions builder;
  };
  const Fixed fixed[] = {
      {gui::viewport_id("settings"), {.title = "Settings - Corvane", .inner_size = {760, 620}, .resizable = false}},
      {gui::viewport_id("export_body"), {.title = "Export Body - Corvane", .inner_size = {520, 474}, .resizable = false}},
  };
  // Both windows are synced in every frame, as the check for a change depends on what an earlier
  // frame remembered for that window's id.
  auto frame = [&] {
    main.frame([&] {
      for (const Fixed& f : fixed) sync_window_zoom(ctx, f.id, f.builder);
      // Manage Wardrobe keeps the size the user gives it: nothing syncs it.
    });
  };
  frame();
  frame();
  EXPECT_TRUE(ctx.inner_sizes.empty());  // the first frame remembers; no change since
  ctx.zoom_value = 1.25f;
  frame();
  // The size is passed on unscaled with the zoom beside it: 760 x 620 at 1.25, not 950 x 775. Each
  // window appears once, in the order it was synced.
  const std::vector<testkit::FakeHostCtx::InnerSize> expected{{fixed[0].id, {760, 620}, 1.25f},
                                                              {fixed[1].id, {520, 474}, 1.25f}};
  EXPECT_EQ(ctx.inner_sizes, expected);
  frame();
  frame();
  EXPECT_EQ(ctx.inner_sizes, expected);  // once

  // A zoom that is not a number counts as a change in every frame it stays.
  ctx.inner_sizes.clear();
  // NaN compares unequal to everything, itself included, so the remembered zoom can't match the
  // current one. Two frames with two windows give the four entries expected below.
  ctx.zoom_value = std::nanf("");
  frame();
  frame();
  EXPECT_EQ(ctx.inner_sizes.size(), 4u);
}

TEST(DrawWindowTitleBar, IconTitleAndTheCloseButtonAtTheRight) {
  FramedWindow w;
  w.icon = 7;
  w.frame();
  w.frame();
  const gui::WidgetRow& icon = w.row("app icon", "image");
  EXPECT_EQ(icon.rect.size(), (Vec2{18, 18}));
  EXPECT_EQ(icon.rect.min.x, 10.0f);
  const gui::WidgetRow* title = nullptr;
  // The title is found by its value because a label's text is there and not in the name that row()
  // looks up.
  for (const gui::WidgetRow& r : w.window.widgets().rows)
    if (r.role == "label" && r.value == "Manage Wardrobe") title = &r;
  ASSERT_NE(title, nullptr);
  // The left margin of 10, the 18 wide icon and a gap of 4 put the title at x = 32.
  EXPECT_EQ(title->rect.min.x, 10.0f + 18.0f + 4.0f);
  const gui::WidgetRow& close = w.row("Close", "button");
  // The button touches the window's right edge, so with a width of 46 it starts at x = 474.
  EXPECT_EQ(close.rect.max.x, 520.0f);
  EXPECT_EQ(close.rect.size(), (Vec2{46, 30}));
  EXPECT_EQ(close.rect.min.y, 4.0f);
  // the field below starts under the bar: 30 points of button and 4 + 4 of margins
  EXPECT_GE(w.row("Mod name", "textinput").rect.min.y, 38.0f);

  // The free space between the title and the close button moves the window.
  const gui::WindowContext& c = w.window.context();
  const Vec2 size{520, 474};
  // {300, 20} lies in the bar, right of the title and left of the button at 474. The title's own
  // text, the button and the area below the bar are not for dragging.
  EXPECT_EQ(c.hit_test({300, 20}, size, false), HitZone::Drag);
  EXPECT_EQ(c.hit_test({title->rect.center().x, 20}, size, false), HitZone::Normal);
  EXPECT_EQ(c.hit_test(close.rect.center(), size, false), HitZone::Normal);
  EXPECT_EQ(c.hit_test({300, 100}, size, false), HitZone::Normal);
}

TEST(DrawWindowTitleBar, TheCloseButtonAsksTheHostToCloseANativeWindow) {
  FramedWindow w;
  w.frame();
  w.frame();
  w.click(w.row("Close", "button").rect.center());
  EXPECT_EQ(w.ctx.close_requests, std::vector<gui::ViewportId>{gui::kRootViewport});
  EXPECT_FALSE(w.close_clicked);
}

TEST(DrawWindowTitleBar, AnEmbeddedWindowIgnoresEscapeAndDragsAndOnlyReportsItsCloseClick) {
  FramedWindow w;
  w.embedded = true;
  w.frame();
  w.frame();
  w.press_escape();
  // The same point is a Drag zone in the native window's test.
  EXPECT_EQ(w.window.context().hit_test({300, 20}, {520, 474}, false), HitZone::Normal);
  bool reported = false;
  const Vec2 close = w.row("Close", "button").rect.center();
  // The click is spelled out frame by frame because close_clicked is true just for the frame that
  // handles the release; a further draw would overwrite it before it could be read.
  w.window.push(gui::PointerMoved{close});
  w.frame();
  w.window.push(gui::PointerButtonEvent{close, gui::PointerButton::Left, true, {}});
  w.frame();
  w.window.push(gui::PointerButtonEvent{close, gui::PointerButton::Left, false, {}});
  w.frame();
  reported = w.close_clicked;
  EXPECT_TRUE(reported);
  // Covers the earlier Escape as well as the click: an embedded window asks the host for nothing
  // and leaves closing to its caller.
  EXPECT_TRUE(w.ctx.close_requests.empty());
}

TEST(DrawWindowTitleBar, EscapeClosesANativeWindowUnlessAFieldHasTheKeyboard) {
  FramedWindow w;
  w.frame();
  w.frame();
  w.click(w.row("Mod name", "textinput").rect.center());
  w.press_escape();  // the field lets go of the keyboard
  EXPECT_TRUE(w.ctx.close_requests.empty());
  w.press_escape();
  // One request from two presses, which shows that the first was used up by the text field.
  EXPECT_EQ(w.ctx.close_requests, std::vector<gui::ViewportId>{gui::kRootViewport});
}

}  // namespace tvl::app::windows::frames_test
