// Judging a fetched manifest: trusted (signature), newer than the running version, required
// (running version below its minimum), and with a download address, digest and size that can
// be used. The checks run in a fixed order, so a manifest with several faults reports the first.
#pragma once

#include <string_view>

#include "update/manifest.h"
#include "update/update_error.h"

namespace tvl::update {

// The outcome of a manifest that passed every check.
struct UpdateVerdict {
  bool newer = false;     // `version` is above the running version
  bool required = false;  // `min_version` is present and above the running version

  bool operator==(const UpdateVerdict&) const = default;
};

// In order: the signature with `key_text`; `version` against `running_version`; `min_version`
// (when present); the download URL against `expected_host`; `sha256` is 64 hex digits (either
// case); `size` is not 0. The first failure is returned; every check runs for an older manifest too.
UpdateResult<UpdateVerdict> evaluate_manifest(const Manifest& manifest, std::string_view key_text,
                                              std::string_view running_version, std::string_view expected_host);

}  // namespace tvl::update
