// corvane-gui-gallery: every themed widget, control and glyph of the GUI layer in the main
// window and two secondary windows, driven by tests through its control channel on
// standard input and output (see control.h).
#include "app/host_ctx.h"
#include "control.h"
#include "gallery.h"
#include "gui/host.h"
#include "gui/theme.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>

namespace {

class GalleryApp final : public tvl::gui::App {
 public:
  GalleryApp(tvl::gui::Host& host, tvl::gallery::GalleryState& state)
      : control_(host, state), state_(state), ctx_(tvl::app::make_host_ctx(host)) {}
  void start() { control_.start_reader(); }
  void before_main_frame(tvl::gui::Host&) override { control_.before_frame(); }
  void update(tvl::gui::Host& host) override { tvl::gallery::draw_gallery(host, *ctx_, state_); }

 private:
  tvl::gallery::Control control_;
  tvl::gallery::GalleryState& state_;
  std::shared_ptr<tvl::app::HostCtx> ctx_;
};

}  // namespace

int main(int argc, char** argv) {
  tvl::gui::MainWindowOptions options;
  bool secondary = true;
  // --samples N: multisampling of the main window's surface; --main-only: no secondary windows.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) options.samples = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (arg == "--main-only") secondary = false;
  }
  options.window.title = "Corvane GUI gallery";
  if (auto icon = tvl::gui::decode_app_icon()) options.window.icon = std::make_shared<tvl::gui::Image>(std::move(*icon));
  auto opened = tvl::gui::open_host(options);
  if (!opened) {
    std::fprintf(stderr, "could not open the app window: %s\n", opened.error().c_str());
    return 1;
  }
  if (opened->multisample_error)
    std::fprintf(stderr, "could not open the window with 4x MSAA (%s), retrying without\n", opened->multisample_error->c_str());
  tvl::gui::Host& host = *opened->host;
  tvl::gui::install_fonts(host);
  tvl::gallery::GalleryState state;
  state.a_open = state.b_open = secondary;
  state.icon_texture = tvl::gui::load_app_icon_texture(host);
  host.set_recording(true);
  GalleryApp app(host, state);
  app.start();
  if (auto ran = host.run(app); !ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
