/*
 * Pins the decimal text of floating-point numbers, both the shortest form of an f32 and the
 * fixed-decimals form of an f64. Tables pair a value with its exact expected string, down to
 * negative zero and the smallest denormal. A separate test parses the short form back with
 * std::stof to prove that nothing was lost.
 */
#include "core/base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tvl {
namespace {

TEST(F32Text, ShortestRoundTripWithoutExponent) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {1e-7f, "0.0000001"},
      {16777217.0f, "16777216"},  // not representable: the nearest f32
      {-0.0f, "-0"},
      {0.0f, "0"},
      {1.0f, "1"},
      {-2.5f, "-2.5"},
      {1e30f, "1000000000000000000000000000000"},
      {0.3f, "0.3"},
      {1.0f / 3.0f, "0.33333334"},
      {123456.79f, "123456.79"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(F32Text, NonFinite) {
  EXPECT_EQ(f32_text(std::nanf("")), "NaN");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(f32_text(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(F32Text, ReadsBackAsTheSameBits) {
  for (float v : {0.1f, 1e-7f, 3.4028235e38f, 1.17549435e-38f, 0.007f, 99.99f}) {
    // The list holds no zero and no NaN, so equal floats here also have equal bits.
    EXPECT_EQ(std::stof(f32_text(v)), v);
  }
}

TEST(FixedText, RoundsHalfToEvenOnTheExactBinaryValue) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.125, 2, "0.12"},            // exact tie: even
      {0.375, 2, "0.38"},            // exact tie: even
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.1, 4, "0.1000"},
      {static_cast<double>(0.1f), 10, "0.1000000015"},
      {1.005, 2, "1.00"},            // 1.005 is below the tie in binary
      {-0.0, 3, "-0.000"},
      {1e30, 1, "1000000000000000019884624838656.0"},
      {static_cast<double>(16777217.0f), 1, "16777216.0"},
      {0.00005, 4, "0.0001"},        // 0.00005 is slightly above the tie in binary
  };
  // Rounding works on the stored binary value: 0.125 is exactly 12.5 hundredths and goes to the
  // even 12, while 0.1f widened to double is 0.10000000149..., hence 0.1000000015 at ten decimals.
  for (const auto& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.text;
  EXPECT_EQ(fixed_text(std::nan(""), 2), "NaN");
}

}  // namespace
}  // namespace tvl
