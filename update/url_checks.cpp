/*
 * Holds the address rules for the feedback endpoint, the manifest and the setup download. The last
 * two work as a pair: expected_update_host yields the manifest's host in lower case, and
 * check_download_url then holds the download to that host.
 */
#include "update/url_checks.h"

#include "core/base/text.h"
#include "red4/http_url.h"

namespace tvl::update {

UpdateResult<void> check_feedback_endpoint(std::string_view endpoint) {
  const auto parsed = red4::parse_url(endpoint);
  if (!parsed) return std::unexpected(UpdateError::other(fmt::format("{} is not a URL", endpoint)));
  if (parsed->scheme == "https") return {};
  // Plain http passes for a loopback address only; other schemes are refused even there.
  if (parsed->scheme == "http" && red4::is_loopback_url(endpoint)) return {};
  return std::unexpected(UpdateError::other(fmt::format("{} is not https", endpoint)));
}

UpdateResult<std::string> expected_update_host(std::string_view manifest_url) {
  const auto parsed = red4::parse_url(manifest_url);
  if (!parsed) return std::unexpected(UpdateError::other(fmt::format("{} is not a URL", manifest_url)));
  std::string host = ascii_lower(parsed->authority);
  if (auto https = red4::require_https(host, parsed->scheme, manifest_url); !https) {
    return std::unexpected(UpdateError::other(std::move(https.error())));
  }
  return host;
}

UpdateResult<void> check_download_url(std::string_view expected_host, std::string_view download_url) {
  const auto parsed = red4::parse_url(download_url);
  if (!parsed) return std::unexpected(UpdateError::bad_url(fmt::format("{} is not a URL", download_url)));
  // The https rule is given the manifest's host, not the download's own. It runs before the host
  // comparison, so an address breaking both rules is reported for its scheme.
  if (auto https = red4::require_https(expected_host, parsed->scheme, download_url); !https) {
    return std::unexpected(UpdateError::bad_url(std::move(https.error())));
  }
  if (ascii_lower(parsed->authority) != expected_host) {
    return std::unexpected(UpdateError::bad_url(fmt::format("{} is not on {}", download_url, expected_host)));
  }
  return {};
}

}  // namespace tvl::update
