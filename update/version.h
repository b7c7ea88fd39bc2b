// Version texts by Semantic Versioning 2.0.0, as the update check reads them: leading "v"s
// dropped, precedence by the standard, and build metadata breaking what would otherwise be a
// tie (so 0.2.0+1 is above 0.2.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_error.h"

namespace tvl::update {

// A parsed version.
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  bool operator==(const SemVer&) const = default;
};

// Trims White_Space, drops every leading lower-case "v", then reads MAJOR.MINOR.PATCH (no leading
// zeros, 64-bit), an optional "-pre.release" and an optional "+build". NotAVersion carries the
// text exactly as given.
UpdateResult<SemVer> parse_version(std::string_view text);

// -1, 0 or 1: core numbers, then pre-release precedence, then build metadata (none below any;
// identifiers compared in turn, digit-only below others and by value, more leading zeros
// above; longer list above).
int compare_semver(const SemVer& a, const SemVer& b);

// True when `a` is above `b`; the NotAVersion of the first text (a first) that does not parse.
UpdateResult<bool> compare_versions(std::string_view a, std::string_view b);

}  // namespace tvl::update
