/*
 * Checks that the project page address uses https and, where the build defines an expected
 * address, equals it exactly.
 */
#include "app/kit/settings/project_page.h"

#include <gtest/gtest.h>

namespace tvl::app::settings::project_page_test {

TEST(ProjectPage, TheConfiguredHttpsAddress) {
  EXPECT_TRUE(project_page_url().starts_with("https://"));
#ifdef CORVANE_EXPECTED_PROJECT_PAGE
  EXPECT_EQ(project_page_url(), CORVANE_EXPECTED_PROJECT_PAGE);
#endif
}

}  // namespace tvl::app::settings::project_page_test
