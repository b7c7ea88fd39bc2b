#include "testkit/lib/long_string_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tvl::testkit::long_string_json_test {

// A plain string long enough to be lifted out (Base64-like text).
std::string long_text(char first, std::size_t size = 3000) {
  std::string text(size, 'A');
  for (std::size_t i = 0; i < size; ++i) text[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(first + i * 7) % 64];
  return text;
}

// Documents whose strings are long and short, plain and not: each reads and writes as the
// library reads and writes it, and dumping leaves the document as it was.
TEST(LongStringJson, ParsesAndDumpsAsTheLibraryDoes) {
  const std::string plain = long_text('a'), other = long_text('q', 5000);
  struct Case {
    const char* name;
    Json document;
  };
  const Case cases[] = {
      {"long values in objects and arrays", Json{{"Bytes", plain}, {"list", Json::array({other, 1, plain, "short"})}}},
      {"a long key stays a key", Json{{plain, other}, {"b", Json{{other, 1}}}}},
      {"a long string with escapes", Json{{"text", plain + "\"quoted\"\n\\" + other}}},
      {"a long string with UTF-8", Json{{"text", plain + "\xc3\xa9" + other}}},
      {"a long string with a control character", Json{{"text", plain + "\x01" + "7"}, {"more", other}}},
      {"a short value that looks like a placeholder", Json{{"a", std::string("\x01") + "0"}, {"b", plain}}},
      {"a key that looks like a placeholder", Json{{std::string("\x01") + "0", plain}, {"b", other}}},
      {"nothing long", Json{{"a", "b"}, {"c", Json::array({1.5, nullptr, true})}}},
      {"a bare long string", Json(plain)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int indent : {-1, 2}) {
      const std::string expected = c.document.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
      Json document = c.document;
      EXPECT_EQ(dump_json_fast(document, indent), expected);
      EXPECT_EQ(document, c.document) << "the document ends unchanged";
      EXPECT_EQ(dump_json_fast(document, indent, "CR2W"), "CR2W" + expected);
      const Json parsed = parse_json_fast(expected);
      EXPECT_EQ(parsed, Json::parse(expected));
      EXPECT_EQ(parsed.dump(), c.document.dump());
    }
  }
}

// Text the library refuses is refused with the library's own message, also when long strings
// were lifted out of it first.
TEST(LongStringJson, RefusesWhatTheLibraryRefusesWithItsMessage) {
  const std::string plain = long_text('c');
  const std::string texts[] = {
      "{\"a\":\"" + plain + "\",}",
      "{\"a\":\"" + plain + "\"",
      "{\"a\":\"" + plain,
      "[\"" + plain + "\" \"" + plain + "\"]",
      "{\"a\":\"" + plain + "\\",
      "{\"a\":\"" + plain + "\\u0001\"}x",
  };
  for (const std::string& text : texts) {
    std::string expected;
    try {
      const Json parsed = Json::parse(text);
      ADD_FAILURE() << "the library parsed it: " << parsed.dump().size();
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << text.substr(text.size() - 20);
    try {
      const Json parsed = parse_json_fast(text);
      ADD_FAILURE() << "parsed: " << parsed.dump().size();
    } catch (const Json::exception& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

}  // namespace tvl::testkit::long_string_json_test
