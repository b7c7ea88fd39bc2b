// The guard in front of every recursive delete: a folder may only be deleted by the folder
// that owns it when it lies strictly inside that owner by its path's components and no folder
// between the two is a symbolic link, so a damaged settings file or a planted link can never
// point a delete at the user's own files.
#pragma once

#include <filesystem>

namespace tvl {

// True when `folder` lies strictly below `owner`: it has no ".." component, its components
// (empty ones and "." dropped) start with all of the owner's and have at least one more, and
// no existing folder between the owner and `folder` is a symbolic link. `folder` itself may be
// a link (deleting it then removes the link, never what it points at).
bool lies_inside_owner(const std::filesystem::path& folder, const std::filesystem::path& owner);

}  // namespace tvl
