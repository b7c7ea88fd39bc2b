// Endpoint choice: an override from the environment wins when it holds anything but white
// space; nothing else is checked here, the URL rules refuse what is not a usable address.
#include "net/endpoints.h"

#include <cstdlib>

#include "core/base/text.h"
#include "net/url.h"

// A build without a configured host keeps the reserved ".invalid" names: update checks are then
// off and a feedback send fails to resolve instead of reaching someone else's server.
#ifndef CORVANE_FEEDBACK_HOST
#define CORVANE_FEEDBACK_HOST "feedback.corvane.invalid"
#endif
#ifndef CORVANE_UPDATE_HOST
#define CORVANE_UPDATE_HOST "updates.corvane.invalid"
#endif

namespace tvl::net {

namespace {

constexpr std::string_view kFeedbackEndpoint = "https://" CORVANE_FEEDBACK_HOST "/v1/report";
constexpr std::string_view kUpdateManifestUrl = "https://" CORVANE_UPDATE_HOST "/corvane/latest.json";

std::string endpoint_from(const char* variable, std::string_view builtin) {
  const char* value = std::getenv(variable);
  if (value == nullptr || !is_valid_utf8(value)) return std::string(builtin);
  const std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return std::string(builtin);
  return std::string(trimmed);
}

}  // namespace

std::string feedback_endpoint() { return endpoint_from("TVL_FEEDBACK_URL", kFeedbackEndpoint); }

std::string update_manifest_url() { return endpoint_from("TVL_UPDATE_URL", kUpdateManifestUrl); }

bool updates_enabled_for(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  const std::string_view host = url_host(parsed->authority);
  if (host.empty()) return false;
  const std::string lower = ascii_lower(host);
  return !(lower == "invalid" || lower.ends_with(".invalid"));
}

}  // namespace tvl::net
