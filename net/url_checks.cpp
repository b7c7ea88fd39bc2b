/*
 * Decides from the text of an address alone whether a server may be contacted, allowing plain http
 * only for loopback hosts. For updates the order matters: expected_update_host turns the manifest
 * address into a lower-cased authority, and check_download_url then holds the download address to
 * it.
 */
#include "net/url_checks.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "net/url.h"

namespace tvl::net {

std::expected<void, std::string> check_feedback_endpoint(std::string_view endpoint) {
  const auto parsed = parse_url(endpoint);
  if (!parsed) return std::unexpected(fmt::format("{} is not a URL", endpoint));
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http" && is_loopback_url(endpoint)) return {};
  return std::unexpected(fmt::format("{} is not https", endpoint));
}

std::expected<std::string, std::string> expected_update_host(std::string_view manifest_url) {
  const auto parsed = parse_url(manifest_url);
  if (!parsed) return std::unexpected(fmt::format("{} is not a URL", manifest_url));
  std::string host = ascii_lower(parsed->authority);
  if (auto https = require_https(host, parsed->scheme, manifest_url); !https) {
    return std::unexpected(std::move(https.error()));
  }
  return host;
}

std::expected<void, std::string> check_download_url(std::string_view expected_host, std::string_view download_url) {
  const auto parsed = parse_url(download_url);
  if (!parsed) return std::unexpected(fmt::format("{} is not a URL", download_url));
  // Passing the expected host means an http download is refused when the manifest host is not
  // loopback, even if the download itself names localhost.
  if (auto https = require_https(expected_host, parsed->scheme, download_url); !https) {
    return std::unexpected(std::move(https.error()));
  }
  // Only the download side is lower-cased here, so `expected_host` must already be. Ports compare
  // as text: "h:443" does not match "h".
  if (ascii_lower(parsed->authority) != expected_host) {
    return std::unexpected(fmt::format("{} is not on {}", download_url, expected_host));
  }
  return {};
}

}  // namespace tvl::net
