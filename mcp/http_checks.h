// The agent server's checks of a request head, in their fixed order (Origin, path, bearer
// token, Host, method, declared length), and the refusals the server answers with. Kept apart
// from the connections so the checks can be run on a parsed head alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace tvl::mcp {

// Bodies above this many bytes are refused with 413 (4 MiB).
inline constexpr uint64_t kMcpMaxBodyBytes = 4'194'304;

// An answer the server gives without handing the request out: its status and plain text.
struct Refusal {
  unsigned status;
  std::string_view text;
};

inline constexpr Refusal kForbiddenOrigin{403, "forbidden origin"};
inline constexpr Refusal kForbiddenHost{403, "forbidden host"};
inline constexpr Refusal kNotFound{404, "not found"};
inline constexpr Refusal kWrongToken{401, "missing or wrong bearer token (see Settings > Advanced)"};
inline constexpr Refusal kUsePost{405, "use POST"};
inline constexpr Refusal kTooLarge{413, "request body too large"};
inline constexpr Refusal kBadBody{400, "bad body"};
inline constexpr Refusal kNoFreeSlot{503, "every connection is busy; try again"};

// The host an Origin value names: after "://" (up to a second "://"), before the first "/",
// then either the text inside "[...]" or the text before the first ":".
std::string_view origin_host(std::string_view origin);

// Whether an Origin value names this machine: "localhost", "127.0.0.1" or "::1".
bool origin_is_loopback(std::string_view origin);

// "Bearer " (the scheme in any letter case, as HTTP's schemes are) and the token, white space
// around it ignored. The bytes are compared without stopping at the first difference, so the
// time taken says nothing about the token.
bool bearer_token_matches(std::string_view authorization, std::string_view token);

// A Host naming this server on loopback: "127.0.0.1:{port}" or "localhost:{port}" (host
// names in any letter case). A page whose name was rebound to 127.0.0.1 sends its own name.
bool host_is_this_server(std::string_view host, uint16_t port);

// Checks 1 to 6, in their order; the first that fails answers the request. The Host is
// judged after the token, so a probe without it learns nothing.
// `declared_length` is 0 when the request declares none (a chunked body, or none at all).
std::optional<Refusal> refuse_head(const boost::beast::http::request_header<>& head, uint64_t declared_length,
                                   std::string_view token, uint16_t port);

}  // namespace tvl::mcp
