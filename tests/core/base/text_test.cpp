/*
 * Covers the text helpers: UTF-8 repair and validation, Unicode lower-casing and trimming,
 * ASCII-only case folding, hex digits, substring replacement and quoting for TOML and JSON.
 * Non-ASCII inputs are spelled as byte escapes, so the expected results are exact bytes. The main
 * line to keep in mind runs between the helpers that follow Unicode rules and those that touch
 * ASCII letters alone and pass other bytes through.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace tvl {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                           // truncated 3-byte sequence: one
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\x00", 1), std::string("\x00", 1)},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    // Text is valid exactly when the lossy decoding leaves it unchanged, so the expected answer
    // comes from the table itself.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(ToLower, FullUnicodeMapping) {
  EXPECT_EQ(to_lower("Base\\Characters\\FEMALE.mesh"), "base\\characters\\female.mesh");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                     // İ -> i + combining dot
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος (final sigma)
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");        // ΣΑ -> σα (not final)
  EXPECT_EQ(to_lower("\xC3\x84pfel"), "\xC3\xA4pfel");
  // Ill-formed bytes are replaced while lower-casing, so the result can be longer than the input:
  // here 2 bytes become 4.
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  // C2 85 is U+0085, a control character that Unicode counts as white space, so nothing is left.
  EXPECT_EQ(trim_white_space(" \xC2\x85 "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

// Error 2 is ENOENT on Linux; both the wording and the number are part of the expected text.
TEST(OsErrorText, NamesReasonAndNumber) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

TEST(AppendHexBytes, TwoLowerCaseDigitsPerByteWithLeadingZero) {
  const uint8_t bytes[] = {0x00, 0x0a, 0x10, 0x7f, 0xab, 0xff};
  std::string text = "x:";
  // The digits go after what the string already holds, and an empty span adds nothing.
  append_hex_bytes(bytes, text);
  EXPECT_EQ(text, "x:000a107fabff");
  append_hex_bytes({}, text);
  EXPECT_EQ(text, "x:000a107fabff");
}

TEST(AsciiCaseFolding, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Mod.ARCHIVE @[Z]`{a}"), "mod.archive @[z]`{a}");
  EXPECT_EQ(ascii_lower("\xc3\x84\xc4\xb0"), "\xc3\x84\xc4\xb0");  // Ä and İ stay as they are
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {{"", "", true},         {"Redmod", "REDMOD", true}, {".Archive", ".archive", true},
               {"abc", "abd", false},  {"abc", "abcd", false},    {"@", "`", false},
               {"[", "{", false},      {"\xc3\x84", "\xc3\xa4", false}};
  for (const Case& c : cases) EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(AsciiCaseFolding, UpperCasesOnlyAsciiLetters) {
  struct Case {
    std::string_view text, upper;
  } cases[] = {{"", ""},
               {"Attachments", "ATTACHMENTS"},
               {"mod.archive @[z]`{a}", "MOD.ARCHIVE @[Z]`{A}"},
               {"ep1\\x", "EP1\\X"},
               {"\xc3\xa4\xc4\xb1\xc3\x9f", "\xc3\xa4\xc4\xb1\xc3\x9f"},  // ä, ı and ß stay as they are
               {"\x7f\xff a", "\x7f\xff A"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_upper(c.text), c.upper) << c.text;
    // The overload for a single character must agree with the one for strings. Indexing both texts
    // alike works because the folding keeps the length.
    for (size_t i = 0; i < c.text.size(); ++i) EXPECT_EQ(ascii_upper(c.text[i]), c.upper[i]) << c.text;
  }
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
  // The characters next to the three digit ranges are listed to catch off-by-one bounds. '\xff' is
  // negative where char is signed, which would break a table indexed by the plain char.
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},
               {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}};
  for (const Case& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << int(static_cast<unsigned char>(c.c));
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlapOrRescan) {
  EXPECT_EQ(replace_all("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  // The replacement contains the pattern, so a search that looked again at its own output would
  // not end.
  EXPECT_EQ(replace_all("x-y-z", "-", "--"), "x--y--z");
  EXPECT_EQ(replace_all("Windows 10 Pro", "Windows 10", "Windows 11"), "Windows 11 Pro");
  EXPECT_EQ(replace_all("Case", "case", "x"), "Case");
  // An empty pattern leaves the text as it is.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(ReplaceText, ReplacesEveryOccurrenceLeftToRight) {
  EXPECT_EQ(replace_all("Windows 10 and Windows 10", "Windows 10", "Windows 11"), "Windows 11 and Windows 11");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace tvl

namespace tvl {
namespace {

TEST(QuoteEscaped, TomlAndJsonStyles) {
  const std::string text = std::string("a\"b\\c\n\x01\x7f") + "\xC3\xA9";
  // The styles differ in two ways: TOML escapes DEL (0x7F) and writes hex digits in upper case,
  // JSON leaves DEL raw and uses lower case. Both keep the UTF-8 bytes of é.
  EXPECT_EQ(quote_escaped(text, QuoteStyle::Toml), "\"a\\\"b\\\\c\\n\\u0001\\u007F\xC3\xA9\"");
  EXPECT_EQ(quote_escaped(text, QuoteStyle::Json), "\"a\\\"b\\\\c\\n\\u0001\x7f\xC3\xA9\"");
  EXPECT_EQ(quote_escaped("\x1f", QuoteStyle::Toml), "\"\\u001F\"");
  EXPECT_EQ(quote_escaped("\x1f", QuoteStyle::Json), "\"\\u001f\"");
}

}  // namespace
}  // namespace tvl
