// Finding a program by name in the folders of PATH, for the callers that start programs
// through platform/process (which runs a program as given and searches nothing).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tvl::platform {

// The first executable regular file named `name` in the folders of `search_path` (the form of
// PATH: folders separated by colons, an empty entry being the working folder), or none.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name, std::string_view search_path);

// The same over this process's PATH (no folder when it is unset).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace tvl::platform
