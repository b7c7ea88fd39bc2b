// URL splitting, hosts, loopback recognition, the https and redirect rules, the server part of
// messages, and the endpoint overrides.
#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "net/endpoints.h"
#include "testkit/lib/env_override.h"

namespace tvl::net {
namespace {

struct ParseCase {
  const char* url;
  std::optional<ParsedUrl> expected;
};

TEST(ParseUrl, SplitsOrRefusesByTheRules) {
  const ParseCase cases[] = {
      {"https://example.com/v1/report", ParsedUrl{"https", "example.com", "/v1/report"}},
      {"HTTPS://Example.COM/Path", ParsedUrl{"https", "Example.COM", "/Path"}},
      {"  http://127.0.0.1:8080/x \n", ParsedUrl{"http", "127.0.0.1:8080", "/x"}},
      {"https://host", ParsedUrl{"https", "host", ""}},
      {"https://host?q=1", ParsedUrl{"https", "host", "?q=1"}},
      {"https://host#frag", ParsedUrl{"https", "host", "#frag"}},
      {"https://host/p a@b?c d@e", ParsedUrl{"https", "host", "/p a@b?c d@e"}},
      {"1+x://host/", ParsedUrl{"1+x", "host", "/"}},
      {"https://host:123456/", ParsedUrl{"https", "host:123456", "/"}},
      {"https://host:abc/", ParsedUrl{"https", "host:abc", "/"}},
      {"https://[::1]:8080/", ParsedUrl{"https", "[::1]:8080", "/"}},
      {"https://h\tst/", ParsedUrl{"https", "h\tst", "/"}},
      {"https://user:pw@host/", std::nullopt},
      {"https://ho st/", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://?q", std::nullopt},
      {"https://#f", std::nullopt},
      {"example.com/path", std::nullopt},
      {"://host/", std::nullopt},
      {"ht_tp://host/", std::nullopt},
      {"", std::nullopt},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(parse_url(c.url), c.expected) << c.url;
}

// An opening bracket makes the host run to the closing one; otherwise the text is cut at its last
// colon, so a bare ::1 gives a single colon rather than an address. A port need not be a number to
// be cut off.
TEST(UrlHost, TakesTheHostOutOfAnAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.com", "example.com"},   {"Example.com:8443", "Example.com"}, {"[::1]:8080", "::1"},
      {"[::1]", "::1"},                 {"[[::1]", "::1"},                   {"::1", ":"},
      {":8080", ""},                    {"[]", ""},                          {"[", ""},
      {"host:abc", "host"},             {"[0:0:0:0:0:0:0:1]:9", "0:0:0:0:0:0:0:1"},
  };
  for (const auto& [authority, host] : cases) EXPECT_EQ(url_host(authority), host) << authority;
}

TEST(IsLoopbackHost, KnowsLocalhostTheWhole127BlockAndColonColonOne) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},       {"LOCALHOST", true},       {"LocalHost", true},       {"localhost.", false},
      {"localhost.localdomain", false}, {"127.0.0.1", true}, {"127.9.9.9", true},   {"127.255.255.255", true},
      {"128.0.0.1", false},      {"127.1", false},          {"127.0.0.01", false},     {"127.0.0.256", false},
      {"127.0.0.1.", false},     {"0127.0.0.1", false},     {"::1", true},             {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", false}, {"::2", false},          {":", false},              {"", false},
      {"[::1]", false},          {"::1%lo", false},         {"example.com", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST(IsLoopbackUrl, NeedsAParsedUrlOnALoopbackHost) {
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1:4000/x"));
  EXPECT_TRUE(is_loopback_url("http://[::1]:4000/x"));
  EXPECT_TRUE(is_loopback_url("http://LOCALHOST/"));
  // Without brackets the authority ::1 is cut to a colon by url_host, which is no loopback host.
  EXPECT_FALSE(is_loopback_url("http://::1/"));
  EXPECT_FALSE(is_loopback_url("http://user@127.0.0.1/"));
  EXPECT_FALSE(is_loopback_url("127.0.0.1:4000"));
}

// The first argument is an authority, port included. The last one serves for the message: the
// accepted calls pass a mere u.
TEST(RequireHttps, AllowsPlainHttpOnlyOnLoopback) {
  EXPECT_TRUE(require_https("example.com", "https", "u"));
  EXPECT_TRUE(require_https("127.0.0.1:80", "http", "u"));
  EXPECT_EQ(require_https("example.com", "http", "http://example.com/"),
            std::unexpected(std::string("http://example.com/ is not https")));
  EXPECT_EQ(require_https("127.0.0.1", "ftp", "ftp://127.0.0.1/"),
            std::unexpected(std::string("ftp://127.0.0.1/ is not https")));
}

TEST(UrlHostForMessages, NamesTheServerPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://updates.example.com:8443/corvane/latest.json", "updates.example.com:8443"},
      {"https://host:1?query=/x", "host:1"},
      {"host/path", "host"},
      {"https://", ""},
      {"a://b/c://d/e", "b"},
      {"https://user:pw@host:9/x", "user:pw@host:9"},
      {"  https://Host/x", "Host"},
  };
  for (const auto& [url, server] : cases) EXPECT_EQ(url_host_for_messages(url), server) << url;
}

// From a loopback address the target must be loopback too, over http or https, and the port may
// change. From elsewhere it must be https, and the loopback exception for http no longer holds.
TEST(CheckRedirectTarget, FollowsOnlyToHttpsOrFromLoopbackToLoopback) {
  EXPECT_TRUE(check_redirect_target("https://a.example/", "https://cdn.example/file"));
  EXPECT_TRUE(check_redirect_target("http://127.0.0.1:1/", "http://localhost:2/file"));
  EXPECT_TRUE(check_redirect_target("http://127.0.0.1:1/", "https://127.0.0.1:2/file"));
  EXPECT_EQ(check_redirect_target("https://a.example/", "http://a.example/file"),
            std::unexpected(std::string("the redirect to http://a.example/file is not https")));
  // a local test server never hands its exchange (and the test keys trusted with it) elsewhere
  for (const char* away : {"http://a.example/file", "https://cdn.example/file", "https://127.0.0.2.example/x"})
    EXPECT_EQ(check_redirect_target("http://127.0.0.1:1/", away),
              std::unexpected(fmt::format("the redirect to {} leaves the local test server", away)))
        << away;
  EXPECT_EQ(check_redirect_target("https://a.example/", "http://127.0.0.1/file"),
            std::unexpected(std::string("the redirect to http://127.0.0.1/file is not https")));
  // The authority is empty between the slashes, so this fails as a URL before its scheme matters.
  EXPECT_EQ(check_redirect_target("https://a.example/", "file:///etc/passwd"),
            std::unexpected(std::string("the redirect to file:///etc/passwd is not a URL")));
}

using testkit::EnvOverride;

// The override is trimmed but not checked: not a url comes back as it is. An unset variable, white
// space alone and bytes that are not valid UTF-8 leave the built-in address in place.
TEST(Endpoints, AnOverrideWinsWhenItHoldsMoreThanWhiteSpace) {
  const std::string builtin_update = "https://" CORVANE_EXPECTED_UPDATE_HOST "/corvane/latest.json";
  const std::pair<const char*, std::string> update_cases[] = {
      {nullptr, builtin_update},
      {" \t\n", builtin_update},
      {"\xff\xfe", builtin_update},
      {"  http://127.0.0.1:9/latest.json\r\n", "http://127.0.0.1:9/latest.json"},
      {"not a url", "not a url"},
  };
  for (const auto& [value, expected] : update_cases) {
    EnvOverride env("TVL_UPDATE_URL", value);
    EXPECT_EQ(update_manifest_url(), expected) << (value ? value : "(unset)");
  }
  // Trimming goes beyond ASCII: a no-break space in front and an em space behind go too.
  EnvOverride env("TVL_FEEDBACK_URL", "\u00a0http://127.0.0.1:5/v1/report\u2003");
  EXPECT_EQ(feedback_endpoint(), "http://127.0.0.1:5/v1/report");
}

// The last label of the host decides, without regard to case or port: updates.INVALID:8443 is off,
// while invalidated.example and myinvalid stay on because the label must match whole. An address
// without a host or one that does not parse turns checks off too.
TEST(UpdatesEnabledFor, ReservedInvalidHostsTurnChecksOff) {
  const std::pair<const char*, bool> cases[] = {
      {"https://updates.example.com/corvane/latest.json", true},
      {"https://INVALID/latest.json", false},
      {"https://updates.invalid/latest.json", false},
      {"https://updates.INVALID:8443/latest.json", false},
      {"https://invalidated.example/latest.json", true},
      {"https://myinvalid/latest.json", true},
      {"https://:8080/latest.json", false},
      {"not a url", false},
      {"http://127.0.0.1:9/latest.json", true},
  };
  for (const auto& [url, enabled] : cases) EXPECT_EQ(updates_enabled_for(url), enabled) << url;
}

}  // namespace
}  // namespace tvl::net
