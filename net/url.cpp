// URL splitting and the loopback, https and redirect rules. No percent-decoding, no IDNA, no
// port parsing: the rules only ever compare the texts as written.
#include "net/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::net {

namespace {

bool is_scheme_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Exactly four decimal numbers 0..255 joined by dots, no leading zeros; the first number.
std::optional<unsigned> ipv4_first_octet(std::string_view host) {
  // The first number is kept while the other three are still checked, so "127.0.0" and
  // "127.0.0.1.5" yield nothing.
  unsigned first = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= host.size() || host[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    // At most three digits are taken, which also keeps `value` small. In "1270.0.0.1" the fourth
    // digit then stands where a dot must be, and the host is refused.
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(host[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return std::nullopt;
    if (part == 0) first = value;
  }
  if (pos != host.size()) return std::nullopt;
  return first;
}

bool is_ipv6_loopback(std::string_view host) {
  // inet_pton reads a C string and would stop at an embedded NUL, accepting "::1" followed by
  // anything.
  if (host.empty() || host.size() > INET6_ADDRSTRLEN || host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
  return std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  url = trim_white_space(url);
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, separator);
  for (char c : scheme) {
    if (!is_scheme_byte(c)) return std::nullopt;
  }
  const std::string_view after = url.substr(separator + 3);
  const size_t authority_end = std::min(after.find_first_of("/?#"), after.size());
  const std::string_view authority = after.substr(0, authority_end);
  if (authority.empty() || authority.find_first_of(" @") != std::string_view::npos) return std::nullopt;
  return ParsedUrl{ascii_lower(scheme), std::string(authority), std::string(after.substr(authority_end))};
}

std::string_view url_host(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    // "[::1]:80" is cut to "[::1" and then to "::1". Without a closing bracket everything after
    // the opening one is the host.
    std::string_view host = authority.substr(0, close);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    return host;
  }
  // An IPv6 address without brackets loses its last group here: "::1" becomes ":", which is no
  // loopback host.
  const size_t colon = authority.rfind(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

bool is_loopback_host(std::string_view host) {
  if (host.size() == 9 && ascii_lower(host) == "localhost") return true;
  // A well-formed IPv4 address is decided here by its first number alone; other texts go on to the
  // IPv6 test.
  if (const auto first = ipv4_first_octet(host)) return *first == 127;
  return is_ipv6_loopback(host);
}

bool is_loopback_url(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && is_loopback_host(url_host(parsed->authority));
}

// The host is judged from `host_source`, not from `url`, which serves only for the message. This
// lets check_download_url apply the rule by the expected host.
std::expected<void, std::string> require_https(std::string_view host_source, std::string_view scheme,
                                               std::string_view url) {
  if (scheme == "https") return {};
  if (scheme == "http" && is_loopback_host(url_host(host_source))) return {};
  return std::unexpected(fmt::format("{} is not https", url));
}

std::string_view url_host_for_messages(std::string_view url) {
  const size_t first = url.find("://");
  std::string_view piece = url;
  if (first != std::string_view::npos) {
    piece = url.substr(first + 3);
    piece = piece.substr(0, piece.find("://"));
  }
  return piece.substr(0, piece.find_first_of("/?#"));
}

std::expected<void, std::string> check_redirect_target(std::string_view original_url, std::string_view target_url) {
  const auto target = parse_url(target_url);
  if (!target) return std::unexpected(fmt::format("the redirect to {} is not a URL", target_url));
  // A loopback address is a local test server, trusted with test keys; it never sends the
  // exchange on to another host.
  if (is_loopback_url(original_url)) {
    // The port is not compared, so a redirect may move between loopback ports.
    if ((target->scheme == "http" || target->scheme == "https") && is_loopback_host(url_host(target->authority)))
      return {};
    return std::unexpected(fmt::format("the redirect to {} leaves the local test server", target_url));
  }
  if (target->scheme == "https") return {};
  return std::unexpected(fmt::format("the redirect to {} is not https", target_url));
}

std::optional<uint64_t> header_decimal(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= 32 && byte <= 126) || byte == '\t')) return std::nullopt;
  }
  // One sign is dropped; a second one, as in "++5", fails the digit test, and a lone "+" leaves
  // nothing to read.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying so that the product cannot wrap. After 1844674407370955161 a final
    // 5 gives exactly UINT64_MAX and is accepted, while a 6 is refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace tvl::net
