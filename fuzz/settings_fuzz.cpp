// libFuzzer target over the settings reader, and the round trip of what it reads: settings read
// are written, and the text written reads back to the same settings (the same text again).
#include <cstdint>

#include "app/model/settings/settings.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tvl::app::settings;
  const auto settings = read_settings_text(tvl::fuzz::as_text(data, size));
  if (!settings) return 0;
  const auto text = write_settings_text(*settings);
  if (!text) return 0;  // a path that is not UTF-8 is refused by the writer, never written
  const auto again = read_settings_text(*text);
  if (!again) tvl::fuzz::broken("settings", "saved settings do not read: " + again.error());
  const auto text_again = write_settings_text(*again);
  if (!text_again || *text_again != *text) tvl::fuzz::broken("settings", "saved settings read changed");
  if (*settings == *settings && !(*again == *settings)) tvl::fuzz::broken("settings", "saved settings read changed");
  return 0;
}
