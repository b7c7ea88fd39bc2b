/*
 * Judges fill_random_bytes by statistics, since its output cannot be compared with fixed values.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace tvl::platform::random_test {

TEST(FillRandomBytes, FreshBytesOnEveryCall) {
  // Equal buffers merge in the set, so one repeat among the 16 draws lowers its size.
  std::set<std::array<uint8_t, 32>> seen;
  for (int i = 0; i < 16; ++i) {
    std::array<uint8_t, 32> bytes{};
    ASSERT_TRUE(fill_random_bytes(bytes).has_value());
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(FillRandomBytes, FillsLargeAndEmptyBuffersWhole) {
  // every byte value shows up in 1 MiB of random bytes; a short fill would leave zeros behind
  std::vector<uint8_t> bytes(1 << 20, 0);
  ASSERT_TRUE(fill_random_bytes(bytes).has_value());
  std::array<size_t, 256> counts{};
  for (uint8_t byte : bytes) ++counts[byte];
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), 0);
  // Length of the zero run at the end; eight or more would occur by chance about once in 2^64
  // fills.
  const size_t tail_zeros = static_cast<size_t>(
      std::find_if(bytes.rbegin(), bytes.rend(), [](uint8_t byte) { return byte != 0; }) - bytes.rbegin());
  EXPECT_LT(tail_zeros, 8u);
  EXPECT_TRUE(fill_random_bytes({}).has_value());
}

}  // namespace tvl::platform::random_test
