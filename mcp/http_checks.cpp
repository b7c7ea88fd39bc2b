// The agent server's request checks (see http_checks.h).
#include "mcp/http_checks.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::mcp {

namespace http = boost::beast::http;

namespace {

// Rewraps the pointer and length without copying, so the result is valid only while the head's own
// storage is.
std::string_view text_of(boost::beast::string_view text) { return {text.data(), text.size()}; }

// Unlike std::isspace, this ignores the locale and accepts negative char values.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string_view origin_host(std::string_view origin) {
  std::string_view rest = origin;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    if (const size_t again = rest.find("://"); again != std::string_view::npos) rest = rest.substr(0, again);
  }
  rest = rest.substr(0, rest.find('/'));
  // Brackets come before the colon cut, because an IPv6 address holds colons itself: "[::1]:80"
  // would otherwise shrink to "[".
  if (rest.starts_with('[')) {
    rest.remove_prefix(1);
    return rest.substr(0, rest.find(']'));
  }
  return rest.substr(0, rest.find(':'));
}

bool origin_is_loopback(std::string_view origin) {
  const std::string_view host = origin_host(origin);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool bearer_token_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() < kScheme.size() || !ascii_iequal(authorization.substr(0, kScheme.size()), kScheme))
    return false;
  std::string_view given = authorization.substr(kScheme.size());
  while (!given.empty() && is_ascii_space(given.front())) given.remove_prefix(1);
  while (!given.empty() && is_ascii_space(given.back())) given.remove_suffix(1);
  // Equal lengths keep given[i] in bounds in the loop below.
  if (given.size() != token.size()) return false;
  // Differing bits are ORed in and never cleared; volatile keeps the compiler from ending the loop
  // early.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i)
    difference = difference | static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

bool host_is_this_server(std::string_view host, uint16_t port) {
  // The colon is part of the suffix, so for port 8080 "localhost:18080" fails, as does a Host
  // without a port.
  const std::string suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || ascii_iequal(name, "localhost");
}

std::optional<Refusal> refuse_head(const http::request_header<>& head, uint64_t declared_length,
                                   std::string_view token, uint16_t port) {
  const auto origin = head.find(http::field::origin);
  // A request without an Origin passes on to the later checks.
  if (origin != head.end() && !origin_is_loopback(text_of(origin->value()))) return kForbiddenOrigin;
  const std::string_view target = text_of(head.target());
  // The query is cut first: "/mcp?x=1" passes, "/mcp/" does not.
  if (target.substr(0, target.find('?')) != "/mcp") return kNotFound;
  const auto authorization = head.find(http::field::authorization);
  if (authorization == head.end() || !bearer_token_matches(text_of(authorization->value()), token)) return kWrongToken;
  const auto host = head.find(http::field::host);
  if (host == head.end() || !host_is_this_server(text_of(host->value()), port)) return kForbiddenHost;
  if (head.method() != http::verb::post) return kUsePost;
  // Exactly the limit still passes, and so does an undeclared length, which arrives as 0.
  if (declared_length > kMcpMaxBodyBytes) return kTooLarge;
  return std::nullopt;
}

}  // namespace tvl::mcp
