// libFuzzer target over the small readers of outside text: the log tail's redaction (with user
// names, a secret and a PC name taken from the input), Steam's library list, a REDmod info.json
// name, a Vortex deployment manifest, the version reader and the delta-file reader. The first
// byte picks the reader, the rest is its input.
#include <cstdint>

#include "core/config/delta_file.h"
#include "feedback/log_tail.h"
#include "fuzz/fuzz_input.h"
#include "red4/game/install.h"
#include "red4/game/installed_mods.h"
#include "red4/mods/conflicts.h"
#include "update/version.h"

namespace {

void redaction(tvl::fuzz::InputReader& input) {
  tvl::feedback::RedactionInputs inputs;
  inputs.user_names.push_back(input.text(16));
  inputs.secrets.push_back(input.text(48));
  if (input.byte() & 1) inputs.pc_name = input.text(16);
  const std::string text(input.rest());
  const std::string redacted = tvl::feedback::redact_log_text(text, inputs);
  if (redacted.size() > 1'048'545) tvl::fuzz::broken("text", "a redacted tail past its cut");
  (void)tvl::feedback::redact_after_marker(text, "token=", false, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvl::fuzz::InputReader input({data, size});
  switch (input.below(6)) {
    case 0:
      redaction(input);
      break;
    case 1:
      (void)tvl::red4::steam_library_folders(input.rest());
      break;
    case 2:
      if (const auto name = tvl::red4::redmod_display_name_text(input.rest()); name && name->empty())
        tvl::fuzz::broken("text", "an empty mod name");
      break;
    case 3: {
      tvl::red4::VortexDeployments deployments;
      tvl::red4::read_vortex_deployment(input.rest(), "/game/vortex.deployment.json", deployments);
      break;
    }
    case 4: {
      const std::string a = input.text(64);
      (void)tvl::update::compare_versions(a, input.rest());
      break;
    }
    default: {
      const std::string_view bytes = input.rest();
      const auto deltas = tvl::config::parse_delta_bytes(bytes);
      if (deltas && 12 + 20 * deltas->size() != bytes.size()) tvl::fuzz::broken("text", "delta count against the size");
      break;
    }
  }
  return 0;
}
