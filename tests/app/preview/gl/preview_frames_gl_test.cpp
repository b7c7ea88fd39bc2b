// Whole frames of the App (update_frame) rendered as the host renders the main window, on the
// real renderer: the preview's picture is drawn only in the frames after what it shows
// changed (a camera move, a slider move, a garment change, a resize), and a frame whose
// change is only in the chrome around it (a hover, a tooltip) shows the last picture again.
#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/slider_sets.h"
#include "app/model/bodies/shaping.h"
#include "app/render/renderer.h"
#include "app/shell/frame.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/gl_test_context.h"
#include "testkit/lib/gl_window_frames.h"
#include "tests/app/bodies/body_fixtures.h"
#include "tests/gui/headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tvl::app::preview::preview_frames_gl_test {

constexpr std::string_view kBodyPath = "base\\framed.mesh";
constexpr gui::Vec2 kWindow{1000.0f, 640.0f};
constexpr double kFrameSeconds = 0.2;  // of the renderer's clock: a scan ends within 4 frames

// An App with the lift set, the tetrahedron body loaded, a real renderer on its own clock and a
// headless main window rendered into a GL test context.
class PreviewFrames : public ::testing::Test {
 public:  // the table of changes below acts on the fixture
  void SetUp() override {
    auto gl = testkit::GlTestContext::open(testkit::GlFlavor::Desktop33, static_cast<int>(kWindow.x), static_cast<int>(kWindow.y));
    ASSERT_TRUE(gl) << gl.error();
    gl_ = std::move(*gl);
    auto frames = testkit::GlWindowFrames::open(window_.context(), *gl_);
    ASSERT_TRUE(frames) << frames.error();
    frames_ = std::move(*frames);

    scratch_.write(std::filesystem::path("configs") / "set.corvs", testkit::lift_set("Set", kBodyPath));
    bodies::load_slider_sets_from(app_, {scratch_.path() / "configs"});
    app_.main_window.ctx = ctx_;
    auto renderer = create_preview_renderer();
    ASSERT_TRUE(renderer) << renderer.error();
    renderer->clock = [this] { return now_; };
    app_.preview.renderer = std::make_shared<SharedPreviewRenderer>(std::move(*renderer));
    app_.body_list.entries = {{"Framed", std::string(kBodyPath), std::nullopt}};
    bodies::apply_loaded_body(app_, bodies::body_fixtures::tetra_body(app_.body_list.entries[0]));
    app_.main_window.side_tab = SideTab::Body;
  }
  void TearDown() override {
    if (gl_ && app_.preview.renderer) destroy_preview_renderer(app_.preview.renderer->renderer);
  }

  uint64_t draws() const { return app_.preview.renderer->renderer.picture.draws; }
  // One frame laid out and rendered; the renderer's clock moves on.
  void frame() {
    window_.frame([this] { update_frame(app_); });
    frames_->render();
    now_ += kFrameSeconds;
  }
  // Pictures drawn over `count` frames.
  uint64_t draws_over(int count) {
    const uint64_t before = draws();
    for (int i = 0; i < count; ++i) frame();
    return draws() - before;
  }
  gui::Rect canvas() const {
    const gui::WidgetRow* row = window_.find("3D preview");
    return row != nullptr ? row->rect : gui::Rect{};
  }

  testkit::TempFolder scratch_;
  testkit::EnvOverride settings_env_{"TVL_SETTINGS", (scratch_.path() / "settings.toml").c_str()};
  std::unique_ptr<testkit::GlTestContext> gl_;
  gui::testing::HeadlessWindow window_{kWindow};
  std::unique_ptr<testkit::GlWindowFrames> frames_;
  std::shared_ptr<testkit::FakeHostCtx> ctx_ = std::make_shared<testkit::FakeHostCtx>();
  App app_;
  double now_ = 100.0;
};

TEST_F(PreviewFrames, EachChangeOfWhatThePictureShowsDrawsItAndChromeAloneDoesNot) {
  ASSERT_GE(draws_over(3), 1u) << "the loaded body's first picture";
  ASSERT_EQ(draws_over(3), 0u) << "an idle frame shows the last picture";
  const gui::Rect panel = canvas();
  ASSERT_GT(panel.width(), 100.0f);
  const gui::Vec2 middle = panel.center();

  const struct {
    const char* change;
    std::function<void(PreviewFrames&)> make;
    bool drawn;
  } changes[] = {
      {"the pointer over the side panel", [](PreviewFrames& f) { f.window_.push(gui::PointerMoved{{kWindow.x - 60.0f, 300.0f}}); }, false},
      {"the pointer resting on the Reset view button (its tooltip)",
       [](PreviewFrames& f) {
         const gui::WidgetRow* reset = f.window_.find("Reset view (Home)");
         ASSERT_NE(reset, nullptr);
         f.window_.push(gui::PointerMoved{reset->rect.center()});
       },
       false},
      {"the pointer over the picture", [&](PreviewFrames& f) { f.window_.push(gui::PointerMoved{middle}); }, false},
      {"a camera move (a drag across the picture)",
       [&](PreviewFrames& f) {
         f.window_.push(gui::PointerButtonEvent{middle, gui::PointerButton::Left, true, {}});
         f.frame();
         f.window_.push(gui::PointerMoved{{middle.x + 40.0f, middle.y + 10.0f}});
         f.frame();
         f.window_.push(gui::PointerButtonEvent{{middle.x + 40.0f, middle.y + 10.0f}, gui::PointerButton::Left, false, {}});
       },
       true},
      {"a slider move", [](PreviewFrames& f) { ASSERT_TRUE(bodies::set_slider_value(f.app_.shaping, "lift", 0.7f)); }, true},
      {"a garment change",
       [](PreviewFrames& f) {
         wardrobe::Garment listed;
         listed.name = "t1_framed_top";
         listed.file.depot_path = "base\\characters\\garment\\framed\\t1_framed_top.mesh";
         f.app_.wardrobe.garments = {listed};
         wardrobe::GarmentPreview garment;
         morph::Submesh top;
         top.name = "top";
         top.positions = {{0.1f, 0.1f, 0.2f}, {0.9f, 0.1f, 0.2f}, {0.1f, 0.9f, 0.2f}};
         top.indices = {0, 1, 2};
         garment.submeshes = {top};
         f.app_.wardrobe.preview = garment;
       },
       true},
      {"a resize of the window", [](PreviewFrames& f) { f.window_.set_size({kWindow.x - 80.0f, kWindow.y - 40.0f}); }, true},
      {"a display setting (mesh shading)", [](PreviewFrames& f) { f.app_.preview.view.shading = gui::Shading::Mesh; }, true},
  };
  for (const auto& c : changes) {
    // counted from before the change: a drag draws in the frames it is made of
    const uint64_t before = draws();
    c.make(*this);
    draws_over(6);
    const uint64_t drawn = draws() - before;
    if (c.drawn) {
      EXPECT_GE(drawn, 1u) << c.change;
    } else {
      EXPECT_EQ(drawn, 0u) << c.change;
    }
    EXPECT_EQ(draws_over(3), 0u) << "after " << c.change << ", idle frames show the last picture";
  }
}

TEST_F(PreviewFrames, AFrameThatShowsTheLastPictureAgainLooksTheSame) {
  draws_over(3);
  const uint64_t before = draws();
  window_.push(gui::PointerGone{});
  frame();
  const std::vector<testkit::Rgba8> drawn = gl_->read_pixels();
  // the chrome is the same and the picture is shown again from its texture
  frame();
  frame();
  const std::vector<testkit::Rgba8> shown_again = gl_->read_pixels();
  EXPECT_EQ(draws(), before);
  ASSERT_EQ(drawn.size(), shown_again.size());
  size_t differing = 0;
  for (size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] == shown_again[i] ? 0 : 1;
  EXPECT_EQ(differing, 0u);
  // and the picture is in the window: the body's grey lies at the panel's middle
  const gui::Vec2 middle = canvas().center();
  const testkit::Rgba8 at = testkit::GlTestContext::at(shown_again, gl_->width(), static_cast<int>(middle.x),
                                                       gl_->height() - 1 - static_cast<int>(middle.y));
  EXPECT_GT(at.r, 60) << int{at.r} << " " << int{at.g} << " " << int{at.b};
}

}  // namespace tvl::app::preview::preview_frames_gl_test
