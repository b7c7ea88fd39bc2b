// A host handle that hands every call to another one: the test hosts derive from it and
// change only the calls they watch or bend.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/host_ctx.h"

namespace tvl::testkit {

// Passes each host call unchanged to the wrapped handle and keeps no state besides that pointer. A
// subclass overrides the calls it wants to watch or alter and reaches the wrapped host through
// `real_`. Only calls made through this object meet those overrides: what the wrapped host calls
// on itself stays inside it.
class ForwardingHostCtx : public app::HostCtx {
 public:
  // `real` must not be null, because the methods dereference it unchecked.
  explicit ForwardingHostCtx(std::shared_ptr<app::HostCtx> real) : real_(std::move(real)) {}

  // Immediate and delayed requests are forwarded separately, so a subclass that counts repaints
  // has to override both.
  void request_repaint() override { real_->request_repaint(); }
  void request_repaint_after(double seconds) override { real_->request_repaint_after(seconds); }
  bool main_minimized() const override { return real_->main_minimized(); }
  void request_screenshot(gui::ViewportId id, gui::ScreenshotCallback callback) override {
    real_->request_screenshot(id, std::move(callback));
  }
  void set_recording(bool on) override { real_->set_recording(on); }
  bool recording() const override { return real_->recording(); }
  const gui::WindowWidgets* widgets(gui::ViewportId id) const override { return real_->widgets(id); }
  // The reference points into whatever the wrapped host returned, so it is no longer lived than
  // that host's own map.
  const std::map<gui::ViewportId, gui::EmbeddedWindowFrame>& embedded_frames() const override {
    return real_->embedded_frames();
  }
  void set_zoom(float zoom) override { real_->set_zoom(zoom); }
  float zoom() const override { return real_->zoom(); }
  void restyle() override { real_->restyle(); }
  void install_fonts() override { real_->install_fonts(); }
  // The wake function comes straight from the wrapped host, so calling it bypasses the overrides
  // of a subclass.
  app::WakeFn waker() const override { return real_->waker(); }
  void request_close(gui::ViewportId id) override { real_->request_close(id); }
  bool is_maximized(gui::ViewportId id) const override { return real_->is_maximized(id); }
  bool is_fullscreen(gui::ViewportId id) const override { return real_->is_fullscreen(id); }
  void set_inner_size(gui::ViewportId id, gui::Vec2 size) override { real_->set_inner_size(id, size); }
  void set_resize_cursor(gui::HitZone zone) override { real_->set_resize_cursor(zone); }
  bool close_requested() const override { return real_->close_requested(); }
  void cancel_close() override { real_->cancel_close(); }
  void close() override { real_->close(); }
  void set_title(std::string_view title) override { real_->set_title(title); }
  void focus(gui::ViewportId id) override { real_->focus(id); }
  void minimize() override { real_->minimize(); }
  void toggle_maximize() override { real_->toggle_maximize(); }
  void restore() override { real_->restore(); }
  gui::Vec2 window_size() const override { return real_->window_size(); }
  bool pointer_held() const override { return real_->pointer_held(); }
  // `content` goes on as it came; a subclass that wants to change the frame it receives must pass
  // a wrapper of its own.
  void show_window(gui::ViewportId id, const gui::WindowOptions& options, const gui::WindowContent& content) override {
    real_->show_window(id, options, content);
  }
  bool embed_windows() const override { return real_->embed_windows(); }
  void set_embed_windows(bool on) override { real_->set_embed_windows(on); }
  // The events are moved on, so an override has to look at them before forwarding.
  void queue_input(gui::ViewportId id, std::vector<gui::InputEvent> events) override {
    real_->queue_input(id, std::move(events));
  }
  std::optional<uint64_t> icon_texture() override { return real_->icon_texture(); }
  uint64_t upload_texture(const gui::Image& image, gui::TextureFilter filter) override {
    return real_->upload_texture(image, filter);
  }
  void free_texture(uint64_t texture) override { real_->free_texture(texture); }

 protected:
  // Shared ownership keeps the wrapped host alive as long as this object, and subclasses use it to
  // forward from their overrides.
  std::shared_ptr<app::HostCtx> real_;
};

}  // namespace tvl::testkit
