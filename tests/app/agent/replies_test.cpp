/*
 * Pins the text for a failed log read: a fixed prefix, then the error, even an empty one.
 */
#include "app/kit/agent/replies.h"

#include <gtest/gtest.h>

namespace tvl::app::agent::replies_test {

TEST(LogReadError, NamesTheReadingError) {
  EXPECT_EQ(log_read_error("No such file or directory"), "could not read the log: No such file or directory");
  EXPECT_EQ(log_read_error(""), "could not read the log: ");
}

}  // namespace tvl::app::agent::replies_test
