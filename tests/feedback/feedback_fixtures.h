// Small feedback reports for the tests: pictures with the right signatures, a form filled the
// way a user would, and the system information object of a typical machine.
#pragma once

#include <memory>
#include <string>

#include "feedback/report.h"
#include "core/base/json.h"

namespace tvl::feedback::fixtures {

// PNG or JPEG content of `size` bytes: the signature, then filler.
inline SharedBytes picture_bytes(bool jpeg, size_t size, char filler = 'p') {
  std::string bytes = jpeg ? std::string("\xFF\xD8\xFF", 3) : std::string("\x89PNG\r\n\x1A\n", 8);
  bytes.resize(std::max(size, bytes.size()), filler);
  bytes.resize(size);
  return std::make_shared<const std::string>(std::move(bytes));
}

inline FeedbackImage picture(std::string name, bool jpeg, size_t size, char filler = 'p') {
  return FeedbackImage{std::move(name), picture_bytes(jpeg, size, filler), jpeg};
}

// The system information object as a refresh makes it on a typical machine.
inline Json typical_system() {
  Json system = Json::object();
  system["arch"] = "x86_64";
  system["gpu"] = "llvmpipe (LLVM 15.0.6, 256 bits)";
  system["ui_scale"] = json_f32(1.1f);
  system["game_found"] = true;
  system["phantom_liberty"] = false;
  system["wolvenkit_found"] = true;
  system["wolvenkit_version"] = "8.14.0";
  system["body"] = "Female V (average)";
  return system;
}

// A form with everything: texts with stray white space, a screenshot, two images, the context.
inline FeedbackForm full_form() {
  FeedbackForm form = new_feedback_form();
  form.title = "  Crash when\tsaving\r\nproject \t";
  form.description = "\n  Steps:\n1. open\n2. save\n\n";
  form.contact = "   ";
  form.screenshot = CapturedScreenshot{std::make_shared<const RgbaImage>(), picture_bytes(false, 64, 's'), 1400, 900};
  form.images = {picture("photo one.png", false, 40, 'a'), picture("Ünïcode name?.jpg", true, 30, 'b')};
  form.log = std::make_shared<const std::string>("[2026-12-13 03:30:00] INFO started\nline two\n");
  form.windows = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)";
  form.system = typical_system();
  return form;
}

}  // namespace tvl::feedback::fixtures
