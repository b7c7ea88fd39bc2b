// The build tools' shared answers.
#include "app/kit/agent/build_answers.h"

#include <system_error>

namespace tvl::app::agent {

std::optional<std::filesystem::path> existing_target(const std::optional<std::filesystem::path>& target) {
  if (!target) return std::nullopt;
  // symlink_status: a link whose target is gone still occupies the name
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(*target, error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  return target;
}

std::string error_chain_text(const red4::BuildError& error) { return error.chain_text(); }

}  // namespace tvl::app::agent
