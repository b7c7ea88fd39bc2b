// URL rules of the program's two remote services: a small URL splitter, the host of an
// authority, loopback recognition, the https rule, the server part named in messages, and
// which redirects a request may follow. Pure functions over texts; none touches the network.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::net {

// The three parts of an accepted URL, each owned.
struct ParsedUrl {
  std::string scheme;     // before "://", ASCII lower-cased; never empty
  std::string authority;  // host with optional ":port" ([v6] in brackets), as written; never empty
  std::string rest;       // path, query and fragment from the first "/", "?" or "#"; may be empty

  bool operator==(const ParsedUrl&) const = default;
};

// Splits a URL (trimmed of White_Space first); nothing when the text is refused: no "://", a
// scheme outside [A-Za-z0-9+.-] or empty, an empty authority, or one holding a space or "@".
std::optional<ParsedUrl> parse_url(std::string_view url);

// The host within an authority: between the brackets of "[v6]:port", else the text before the
// last ":". A view into the argument, not lower-cased.
std::string_view url_host(std::string_view authority);

// "localhost" in any ASCII case, a dotted-decimal IPv4 address of 127.0.0.0/8 (no leading zeros,
// no short forms), or the IPv6 address ::1. No brackets, no port.
bool is_loopback_host(std::string_view host);

// True when the URL parses and its host is a loopback host.
bool is_loopback_url(std::string_view url);

// The https rule: "https" passes; "http" passes when the host of `host_source` (an authority)
// is loopback; else "{url} is not https".
std::expected<void, std::string> require_https(std::string_view host_source, std::string_view scheme,
                                               std::string_view url);

// The server part of a URL as messages name it: the text between the first "://" and the next
// "://" (or the whole text without one), cut before its first "/", "?" or "#". A view into the
// argument; never refused.
std::string_view url_host_for_messages(std::string_view url);

// Whether a request to `original_url` may follow a redirect to `target_url` (already resolved
// to an absolute URL). From a loopback original (a local test server, trusted with test keys)
// only to another loopback host, by http or https: else "the redirect to {target} leaves the
// local test server". From any other original https only: else "the redirect to {target} is
// not https". A target that is no URL: "the redirect to {} is not a URL".
std::expected<void, std::string> check_redirect_target(std::string_view original_url, std::string_view target_url);

// A header value that is a decimal number: visible ASCII and tabs only, an optional '+', then
// digits only, within 64 bits; nothing otherwise.
std::optional<uint64_t> header_decimal(std::string_view value);

}  // namespace tvl::net
