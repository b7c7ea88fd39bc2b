// Containment of a folder in the folder that owns it, by components and without links.
#include "core/base/owned_folder.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tvl {

namespace fs = std::filesystem;

namespace {

// The components that name something: empty ones (a trailing separator) and "." dropped.
std::vector<fs::path> named_components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& component : path)
    if (!component.empty() && component != ".") out.push_back(component);
  return out;
}

}  // namespace

bool lies_inside_owner(const fs::path& folder, const fs::path& owner) {
  for (const fs::path& component : folder)
    if (component == "..") return false;
  const std::vector<fs::path> inside = named_components(folder), root = named_components(owner);
  if (inside.size() <= root.size() || !std::equal(root.begin(), root.end(), inside.begin())) return false;

  // a link between the owner and the folder would carry the delete somewhere else; the
  // folder's own last component is left out, since removing a link removes only the link
  fs::path between = owner;
  for (size_t i = root.size(); i + 1 < inside.size(); ++i) {
    between /= inside[i];
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(between, ec))) return false;
  }
  return true;
}

}  // namespace tvl
