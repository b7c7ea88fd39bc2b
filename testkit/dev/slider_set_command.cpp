// corvane-dev slider-set check: loads each slider-set file as the application does and says
// whether it is usable.
#include <cstdio>

#include "core/config/config_error.h"
#include "core/config/loader.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

int run_check(const std::vector<std::string>& files) {
  if (files.empty()) {
    std::fprintf(stderr, "usage: corvane-dev slider-set check FILE...\n");
    return 2;
  }
  int status = 0;
  for (const std::string& file : files) {
    auto loaded = config::load_slider_set(file);
    if (loaded) {
      std::printf("ok: %s (%zu profiles)\n", terminal_text(loaded->config.name).c_str(), loaded->profile.size());
    } else {
      std::printf("%s\n", terminal_text(config::fmt_config_error(loaded.error())).c_str());
      status = 1;
    }
  }
  return status;
}

const DevCommand kCheck({"slider-set", "check"}, "FILE...", "load and validate slider-set files", run_check);

}  // namespace
}  // namespace tvl::dev
