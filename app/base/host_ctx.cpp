// The App's handle over the real window host.
#include "app/base/host_ctx.h"

#include "gui/host.h"

namespace tvl::app {

namespace {

// Forwards the App's window requests to the real gui::Host, so that the App depends only on the
// HostCtx interface. Calls without a viewport id, such as set_title, minimize and window_size, act
// on the root viewport, while the others pass their id through. The host is held by reference and
// not owned, so it must outlive this object and each shared pointer to it. The only state kept
// here is the icon texture, loaded on demand.
class RealHostCtx final : public HostCtx {
 public:
  explicit RealHostCtx(gui::Host& host) : host_(host) {}

  void request_repaint() override { host_.request_repaint(); }
  void request_repaint_after(double seconds) override { host_.request_repaint_after(seconds); }
  bool main_minimized() const override { return host_.is_minimized(gui::kRootViewport); }
  void request_screenshot(gui::ViewportId id, gui::ScreenshotCallback callback) override {
    host_.request_screenshot(id, std::move(callback));
  }
  void set_recording(bool on) override { host_.set_recording(on); }
  bool recording() const override { return host_.recording(); }
  const gui::WindowWidgets* widgets(gui::ViewportId id) const override { return host_.widgets(id); }
  // Hands out the host's own map by reference, not a copy, so what a caller reads is the host's
  // current state.
  const std::map<gui::ViewportId, gui::EmbeddedWindowFrame>& embedded_frames() const override {
    return host_.embedded_frames();
  }
  void set_zoom(float zoom) override { host_.set_zoom(zoom); }
  float zoom() const override { return host_.zoom(); }
  void restyle() override { host_.restyle(); }
  void install_fonts() override { gui::install_fonts(host_); }
  WakeFn waker() const override {
    // The host's waker is fetched once, when waker() is called, and stored in the returned
    // function, which therefore doesn't use this object when it is invoked later.
    return [waker = host_.waker()] { waker(); };
  }
  void request_close(gui::ViewportId id) override { host_.request_close(id); }
  bool is_maximized(gui::ViewportId id) const override { return host_.is_maximized(id); }
  bool is_fullscreen(gui::ViewportId id) const override { return host_.is_fullscreen(id); }
  void set_inner_size(gui::ViewportId id, gui::Vec2 size) override { host_.set_inner_size(id, size); }
  // Goes to a free function of gui and leaves the host untouched, unlike the neighbouring calls.
  void set_resize_cursor(gui::HitZone zone) override { gui::show_resize_cursor(zone); }
  bool close_requested() const override { return host_.close_requested(); }
  void cancel_close() override { host_.cancel_close(); }
  void close() override { host_.close(); }
  void set_title(std::string_view title) override { host_.set_title(gui::kRootViewport, title); }
  void focus(gui::ViewportId id) override { host_.focus(id); }
  void minimize() override { host_.minimize(gui::kRootViewport); }
  void toggle_maximize() override { host_.toggle_maximize(gui::kRootViewport); }
  void restore() override { host_.restore(gui::kRootViewport); }
  gui::Vec2 window_size() const override { return host_.window_size(gui::kRootViewport); }
  bool pointer_held() const override { return host_.pointer_held(); }
  void show_window(gui::ViewportId id, const gui::WindowOptions& options, const gui::WindowContent& content) override {
    host_.show_window(id, options, content);
  }
  bool embed_windows() const override { return host_.embed_windows(); }
  void set_embed_windows(bool on) override { host_.set_embed_windows(on); }
  void queue_input(gui::ViewportId id, std::vector<gui::InputEvent> events) override {
    host_.queue_input(id, std::move(events));
  }
  std::optional<uint64_t> icon_texture() override {
    // Loaded on first use, with the fonts' GL context current.
    if (!icon_loaded_) {
      icon_ = gui::load_app_icon_texture(host_);
      // Set whatever the load returned, so an empty result is remembered too and the load isn't
      // tried again on each call.
      icon_loaded_ = true;
    }
    return icon_;
  }
  uint64_t upload_texture(const gui::Image& image, gui::TextureFilter filter) override {
    return host_.upload_texture(image, filter);
  }
  void free_texture(uint64_t texture) override { host_.free_texture(texture); }

 private:
  gui::Host& host_;
  // Kept apart from icon_, because an empty icon_ could mean either not loaded yet or loaded
  // without a texture.
  bool icon_loaded_ = false;
  std::optional<uint64_t> icon_;
};

}  // namespace

// Callers share ownership of the wrapper only; the host's lifetime stays with whoever created it.
std::shared_ptr<HostCtx> make_host_ctx(gui::Host& host) { return std::make_shared<RealHostCtx>(host); }

}  // namespace tvl::app
