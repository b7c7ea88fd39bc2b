// The built-in addresses are the hosts the build was configured with (CORVANE_FEEDBACK_HOST,
// CORVANE_UPDATE_HOST), handed to this test by the same configure.
#include "net/endpoints.h"

#include <gtest/gtest.h>

#include "testkit/lib/env_override.h"

namespace tvl::net {
namespace {

TEST(BuiltInEndpoints, UseTheHostsOfTheBuildSettings) {
  // no override in the environment: the built-in addresses
  testkit::EnvOverride no_feedback("TVL_FEEDBACK_URL", nullptr);
  testkit::EnvOverride no_update("TVL_UPDATE_URL", nullptr);
  EXPECT_EQ(feedback_endpoint(), "https://" CORVANE_EXPECTED_FEEDBACK_HOST "/v1/report");
  EXPECT_EQ(update_manifest_url(), "https://" CORVANE_EXPECTED_UPDATE_HOST "/corvane/latest.json");
}

}  // namespace
}  // namespace tvl::net
