/*
 * Checks base64 encoding and decoding against known texts, over random bytes and with input that
 * must be refused. Decoding is strict, so each byte sequence has a single accepted text, and a
 * refusal returns a message.
 */
#include "core/base/base64.h"

#include <random>

#include <gtest/gtest.h>

namespace tvl {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The lengths cover all three endings: two pads, one pad and none. The last two cases have high
// bytes, whose groups reach the symbols + and /.
TEST(Base64, KnownTexts) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef", "++8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.bytes)) << c.text;
  }
}

TEST(Base64, RoundTripsEveryLength) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 64; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes) << length;
  }
}

TEST(Base64, AcceptsOnlyCanonicalPaddedBase64) {
  EXPECT_EQ(base64_decode(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(base64_decode("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(base64_decode("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
  EXPECT_EQ(base64_decode("TQ=="), (std::vector<std::uint8_t>{'M'}));
  EXPECT_EQ(base64_decode("+/+/"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}));
  // TR== differs from TQ== only in bits that the single decoded byte does not use; those must be
  // zero.
  for (const char* refused : {"TQ", "TQ=", "TWE", "TR==", "TWF=", "T===", "TQ==TQ==", "-_-_", "TW Fu", "TWFu\n", "=TWF",
                              "TWFu====", "TW=u"}) {
    EXPECT_FALSE(base64_decode(refused).has_value()) << refused;
  }
}

// Messages give the symbol as its byte value, so 33 is '!'. Lengths are counted without the
// padding: "Z===" counts as 1, which no number of bytes can produce. In "Zh==" the h stands for
// 33, binary 100001, and its low four bits should be zero, hence the error at offset 1.
TEST(Base64, RefusesWhatIsNotCanonical) {
  struct Case {
    const char* rule;
    std::string_view text;
    std::string error;
  } cases[] = {
      {"byte outside the alphabet", "Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"url-safe alphabet", "-_8=", "Invalid symbol 45, offset 0."},
      {"white space", "Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"symbols after padding", "Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"one symbol past a group", "Zm9vY", "Invalid input length: 5"},
      {"one padded symbol", "Z===", "Invalid input length: 1"},
      {"missing padding", "Zm8", "Invalid padding"},
      {"missing both pads", "Zg", "Invalid padding"},
      {"one pad short", "Zg=", "Invalid padding"},
      {"padding after a full group", "Zm9v====", "Invalid padding"},
      {"excess padding", "Zm8==", "Invalid padding"},
      {"non-zero bits after one byte", "Zh==", "Invalid last symbol 104, offset 1."},
      {"non-zero bits after two bytes", "Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.rule;
    EXPECT_EQ(decoded.error(), c.error) << c.rule;
  }
}

}  // namespace
}  // namespace tvl
