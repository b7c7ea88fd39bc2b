// What is at a path, asked without failing: a path that cannot be queried (missing, a component
// not a folder, no permission) answers false.
#pragma once

#include <filesystem>

namespace tvl {

// True when `path` is a regular file (links followed); never fails.
bool is_file(const std::filesystem::path& path);

// True when anything is at `path`, a dangling link included (links not followed); never fails.
bool entry_exists(const std::filesystem::path& path);

}  // namespace tvl
