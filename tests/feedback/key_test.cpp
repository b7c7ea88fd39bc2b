// The access key is the one the build was configured with (CORVANE_FEEDBACK_TOKEN), handed to
// this test by the same configure.
#include <gtest/gtest.h>

#include "feedback/context.h"

namespace tvl::feedback {
namespace {

TEST(FeedbackAccessToken, IsTheBuildSetting) {
  // Compared without printing either side: a key never reaches a log.
  EXPECT_TRUE(feedback_access_token() == CORVANE_EXPECTED_FEEDBACK_TOKEN);
}

}  // namespace
}  // namespace tvl::feedback
