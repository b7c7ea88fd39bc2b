// What the tools that start builds share for their answers: whether something is already at
// an output target, and a build error written with its causes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "red4/build/build_error.h"

namespace tvl::app::agent {

// The target kept only when something (a file, a folder, a dangling link) exists there; none
// otherwise, also when the target is none.
std::optional<std::filesystem::path> existing_target(const std::optional<std::filesystem::path>& target);

// The error's message, then each of its causes after ": " (the build error's own chained text).
std::string error_chain_text(const red4::BuildError& error);

}  // namespace tvl::app::agent
