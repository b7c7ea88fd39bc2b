// Where the running program's executable lies.
#pragma once

#include <filesystem>
#include <optional>

namespace tvl::platform {

// The running executable's path, or nullopt when the system does not tell it.
std::optional<std::filesystem::path> executable_path();

}  // namespace tvl::platform
