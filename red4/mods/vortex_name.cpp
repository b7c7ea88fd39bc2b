// Vortex mod ids to mod names.
#include "red4/mods/vortex_name.h"

#include <algorithm>
#include <vector>

namespace tvl::red4 {

namespace {

bool all_ascii_digits(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string vortex_mod_name(std::string_view id) {
  // split at every "-", keeping empty parts; `starts[i]` is where part i begins
  std::vector<std::string_view> parts;
  std::vector<size_t> starts;
  size_t start = 0;
  for (;;) {
    const size_t dash = id.find('-', start);
    starts.push_back(start);
    parts.push_back(id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }

  size_t numeric = 0;
  while (numeric < parts.size() && all_ascii_digits(parts[parts.size() - 1 - numeric])) ++numeric;
  if (numeric < 2 || numeric >= parts.size()) return std::string(id);
  const size_t first_counted = parts.size() - numeric;
  return std::string(id.substr(0, starts[first_counted] - 1));  // up to the "-" in front of it
}

}  // namespace tvl::red4
