// What every HTTP exchange is configured with: the client's timeouts, user agent and
// redirect limit, and the request headers it sends as given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::net {

// The client's user agent, "tavrel/0.2.0".
inline constexpr std::string_view kHttpUserAgent = "tavrel/" CORVANE_VERSION;

// One request header, sent as given.
struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

// The client configuration of one call. Durations in milliseconds.
struct HttpAgent {
  std::optional<std::chrono::milliseconds> overall_timeout;  // whole call, first byte to last; none = unbounded
  std::chrono::milliseconds connect_timeout{20'000};         // establishing the connection
  std::optional<std::chrono::milliseconds> body_timeout{std::chrono::milliseconds{60'000}};  // whole answer body, from the end of its head
  std::optional<std::chrono::milliseconds> inactivity_timeout;  // fail when nothing arrives this long
  std::string user_agent{kHttpUserAgent};                       // a caller's "user-agent" header replaces it
  uint32_t max_redirects = 10;                                  // one more is an error
};

}  // namespace tvl::net
