// The address checks both services apply before they talk to a server: the feedback endpoint,
// the expected update host of a manifest address, and a manifest's download URL held to that
// host. Each failure is the rule's message text; the caller wraps it in its own error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tvl::net {

// https passes; http only on a loopback host. Other: "{} is not a URL", "{} is not https".
std::expected<void, std::string> check_feedback_endpoint(std::string_view endpoint);

// The manifest address's authority, ASCII lower-cased (with its port), after the https rule.
// Other: "{} is not a URL", "{} is not https".
std::expected<std::string, std::string> expected_update_host(std::string_view manifest_url);

// The download URL must parse, pass the https rule judged by the expected host (so http only
// when the manifest came from loopback) and have exactly the expected host (port included,
// ASCII case ignored). Other: "{} is not a URL", "{} is not https", "{} is not on {}".
std::expected<void, std::string> check_download_url(std::string_view expected_host, std::string_view download_url);

}  // namespace tvl::net
