// The built-in addresses are the hosts the build was configured with (CORVANE_FEEDBACK_HOST,
// CORVANE_UPDATE_HOST), handed to this test by the same configure.
#include "net/endpoints.h"

#include <gtest/gtest.h>

namespace tvl::net {
namespace {

TEST(BuiltInEndpoints, UseTheHostsOfTheBuildSettings) {
  EXPECT_EQ(builtin_feedback_endpoint(), "https://" CORVANE_EXPECTED_FEEDBACK_HOST "/v1/report");
  EXPECT_EQ(builtin_update_manifest_url(), "https://" CORVANE_EXPECTED_UPDATE_HOST "/corvane/latest.json");
}

}  // namespace
}  // namespace tvl::net
