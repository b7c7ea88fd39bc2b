// The feedback endpoint check, the expected update host and the download URL rule.
#include "net/url_checks.h"

#include <gtest/gtest.h>

namespace tvl::net {
namespace {

// Results are compared whole, so the wording is fixed too: the endpoint exactly as given, then the
// reason. A text that does not split into scheme and authority is reported as not a URL, whatever
// its scheme says.
TEST(CheckFeedbackEndpoint, WantsHttpsOrLoopbackHttp) {
  const char* accepted[] = {"https://feedback.example.com/v1/report",  "http://LOCALHOST/v1/report",
                            "http://localhost:9/v1/report",            "http://127.9.9.9/v1/report",
                            "http://[0:0:0:0:0:0:0:1]/v1/report",      "http://[0:0:0:0:0:0:0:1]:4000/v1/report",
                            "HTTP://127.0.0.1:4000/v1/report"};
  for (const char* endpoint : accepted) EXPECT_TRUE(check_feedback_endpoint(endpoint)) << endpoint;

  // These do split, so it is the scheme that fails them. Short, zero-padded and IPv4-mapped
  // addresses and localhost with a final dot do not count as loopback, and loopback itself excuses
  // http but not ftp.
  const char* not_https[] = {"http://127.1/v1/report",         "http://127.0.0.01/v1/report",
                             "http://localhost./v1/report",    "http://[::ffff:127.0.0.1]/v1/report",
                             "http://feedback.example.com/x",  "ftp://127.0.0.1/x",
                             "file://host/etc/passwd"};
  for (const char* endpoint : not_https) {
    EXPECT_EQ(check_feedback_endpoint(endpoint), std::unexpected(std::string(endpoint) + " is not https"));
  }
  // In order: no scheme, user info in the authority, an empty authority, a blank in the authority.
  const char* not_urls[] = {"feedback.example.com/v1/report", "https://user@host/v1/report", "https://", "https://a b/"};
  for (const char* endpoint : not_urls) {
    EXPECT_EQ(check_feedback_endpoint(endpoint), std::unexpected(std::string(endpoint) + " is not a URL"));
  }
}

// The port stays in the result, because check_download_url compares it too.
TEST(ExpectedUpdateHost, IsTheLowerCasedAuthorityOfAnHttpsOrLoopbackAddress) {
  EXPECT_EQ(expected_update_host("https://Updates.Example.COM:8443/corvane/latest.json"),
            std::string("updates.example.com:8443"));
  EXPECT_EQ(expected_update_host("http://127.0.0.1:5000/latest.json"), std::string("127.0.0.1:5000"));
  EXPECT_EQ(expected_update_host("http://updates.example.com/latest.json"),
            std::unexpected(std::string("http://updates.example.com/latest.json is not https")));
  EXPECT_EQ(expected_update_host("updates.example.com/latest.json"),
            std::unexpected(std::string("updates.example.com/latest.json is not a URL")));
}

TEST(CheckDownloadUrl, HoldsTheDownloadToTheManifestsHostAndScheme) {
  const std::string remote = "updates.example.com:8443";
  EXPECT_TRUE(check_download_url(remote, "https://UPDATES.example.com:8443/dl/Setup.exe"));
  // A left-out port is not filled in, and an explicit 443 fails as well, since the expected host
  // carries 8443.
  EXPECT_EQ(check_download_url(remote, "https://updates.example.com/dl/Setup.exe"),
            std::unexpected(std::string("https://updates.example.com/dl/Setup.exe is not on updates.example.com:8443")));
  EXPECT_EQ(check_download_url(remote, "https://updates.example.com:443/dl/Setup.exe"),
            std::unexpected(std::string("https://updates.example.com:443/dl/Setup.exe is not on updates.example.com:8443")));
  EXPECT_EQ(check_download_url(remote, "http://updates.example.com:8443/dl/Setup.exe"),
            std::unexpected(std::string("http://updates.example.com:8443/dl/Setup.exe is not https")));
  EXPECT_EQ(check_download_url(remote, "updates.example.com/dl/Setup.exe"),
            std::unexpected(std::string("updates.example.com/dl/Setup.exe is not a URL")));

  const std::string loopback = "127.0.0.1:5000";
  EXPECT_TRUE(check_download_url(loopback, "http://127.0.0.1:5000/dl/Setup.exe"));
  // This URL is on another host and also plain http; the host is what gets reported.
  EXPECT_EQ(check_download_url(loopback, "http://example.com/dl/Setup.exe"),
            std::unexpected(std::string("http://example.com/dl/Setup.exe is not on 127.0.0.1:5000")));
}

}  // namespace
}  // namespace tvl::net
