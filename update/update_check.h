// One update check: fetch the manifest, read it, pick the key, verify and judge it against the
// running version. Blocks on the network; runs on the update check thread only.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "update/manifest.h"

namespace tvl::update {

// The outcome of a check.
struct UpdateCheckResult {
  // No check was made: the manifest address turns checks off (made by the start of a check).
  struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
  };
  // The manifest verified and its version is not newer.
  struct UpToDate {
    bool operator==(const UpToDate&) const = default;
  };
  // The manifest verified and offers a newer version.
  struct Available {
    Manifest manifest;      // as parsed, signature and min_version included
    bool required = false;  // the running version is below the manifest's min_version
    bool operator==(const Available&) const = default;
  };
  // The check stopped at its first failure.
  struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
  };

  std::variant<NotConfigured, UpToDate, Available, Failed> value;

  bool operator==(const UpdateCheckResult&) const = default;
};

// The most manifest text a check reads (64 KiB); a longer answer fails the check.
inline constexpr uint64_t kManifestByteLimit = 65'536;

// Checks the manifest at `manifest_url` in this order, the first failure ending the check:
// expected host (https rule, no request on failure), GET of at most 64 KiB, parse, the key
// (TVL_UPDATE_PUBLIC_KEY only for a loopback address; a warning when a key other than the
// built-in one is trusted), evaluation against the running version. Logs the line
// "update check: latest is {} (published {}), running {}" after a successful evaluation.
UpdateCheckResult check_for_update(std::string_view manifest_url);

}  // namespace tvl::update
