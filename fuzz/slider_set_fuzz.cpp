// libFuzzer target over the slider-set reader (the text of a .corvs file: parse, format 1 or 2,
// validation) and the delta-file reader, both on the same bytes.
#include <cstdint>

#include "core/config/delta_file.h"
#include "core/config/loader.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tvl::fuzz::as_text(data, size);
  (void)tvl::config::parse_slider_set(text);
  const auto deltas = tvl::config::parse_delta_bytes(text);
  if (deltas && 12 + 20 * deltas->size() != size) tvl::fuzz::broken("slider_set", "delta count against the size");
  return 0;
}
