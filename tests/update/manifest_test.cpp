// The strict manifest reader: record shapes, field types, duplicates, unknown keys, the array
// form, and the reader's fault texts with their positions.
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace tvl::update {
namespace {

const std::string kDigest(64, 'a');

// Gives all eight fields and must match full_record() value for value, as the tests compare the
// two.
std::string full_document() {
  return R"({"version":"0.3.0","published":"2026-05-01","notes":"Fixes","url":"https://u.example/dl/Setup.exe",)"
         R"("size":1024,"sha256":")" +
         kDigest + R"(","min_version":"0.2.0","signature":"c2ln"})";
}

Manifest full_record() {
  return Manifest{"0.3.0", "2026-05-01", "Fixes", "https://u.example/dl/Setup.exe", 1024, kDigest, "0.2.0", "c2ln"};
}

// The message of a document that must fail.
std::string fault_of(const std::string& document) {
  const auto manifest = parse_manifest(document);
  // This text matches no expected message, so the caller's comparison fails without error() being
  // read from a result that has none.
  if (manifest) return "(parsed)";
  EXPECT_EQ(manifest.error().kind(), UpdateError::Kind::InvalidJson);
  return manifest.error().text();
}

TEST(ParseManifest, ReadsTheObjectFormIntoTheRecord) {
  EXPECT_EQ(parse_manifest(full_document()), full_record());
}

TEST(ParseManifest, KeyOrderLayoutEscapesAndUnknownKeysDoNotMatter) {
  const std::string reversed = R"({"signature":"c2ln","min_version":"0.2.0","sha256":")" + kDigest +
                               R"(","size":1024,"url":"https://u.example/dl/Setup.exe","notes":"Fixes",)"
                               R"("published":"2026-05-01","version":"0.3.0"})";
  EXPECT_EQ(parse_manifest(reversed), full_record());

  const std::string spaced = " \r\n\t{ \"\\u0076ersion\" : \"0.3.0\",\n\"published\":\"2026-05-01\", \"notes\" : \"Fi\\u0078es\","
                             "\"extra\": {\"list\": [{\"a\": [1, -2.5e3, true, null, \"x\"]}, []], \"o\": {}},"
                             "\"url\":\"https:\\/\\/u.example/dl/Setup.exe\",\"size\":1024,\"sha256\":\"" +
                             kDigest + "\",\"min_version\":\"0.2.0\",\"signature\":\"c2ln\",\"extra\":7}  \n ";
  EXPECT_EQ(parse_manifest(spaced), full_record());
}

TEST(ParseManifest, OptionalFieldsTellAbsentFromEmpty) {
  // The closing brace is left off so that each case can add fields before closing the object.
  const std::string base = R"({"version":"1.0.0","published":"p","url":"u","size":0,"sha256":"s")";
  const auto bare = parse_manifest(base + "}");
  ASSERT_TRUE(bare) << bare.error().display();
  // notes has no absent state: a missing one reads as an empty text. A size of 0 is accepted
  // below, since the reader checks only the form; evaluate_manifest is what refuses it.
  EXPECT_EQ(bare->notes, "");
  EXPECT_EQ(bare->min_version, std::nullopt);
  EXPECT_EQ(bare->signature, std::nullopt);
  EXPECT_EQ(bare->size, 0u);

  // For these two fields null reads as absent, while an empty text is kept as a value.
  EXPECT_EQ(parse_manifest(base + R"(,"min_version":null,"signature":null})"), bare);
  const auto empty = parse_manifest(base + R"(,"min_version":"","signature":""})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->min_version, std::optional<std::string>(""));
  EXPECT_EQ(empty->signature, std::optional<std::string>(""));

  // This is 2^64 - 1, the largest size that fits; one more is refused as out of range in the fault
  // cases below.
  const auto largest = parse_manifest(R"({"version":"1.0.0","published":"p","url":"u","size":18446744073709551615,"sha256":"s"})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size, UINT64_MAX);
}

struct FaultCase {
  std::string document;
  std::string message;  // the reader's message before " at line L column C"
};

TEST(ParseManifest, RefusesWhatTheStrictReadingForbids) {
  // Every field that must be present, without braces, so that a case can add one more field, leave
  // the object open or put text after it.
  const std::string required = R"("version":"1","published":"p","url":"u","size":1,"sha256":"s")";
  // Keys match by exact case, so Version is unknown and version is missing. null is refused for
  // notes although min_version and signature take it, and a null signature still counts as the
  // first of two. Sizes are judged by how they are written: -0, 1.0 and 1e3 are refused though
  // their values are whole and not negative. A wrong type stops the reading at once, so a lone
  // min_version of true is reported before the missing fields. Byte order marks, comments,
  // single-quoted keys and trailing commas are refused as well.
  const FaultCase cases[] = {
      {"{}", "missing field `version`"},
      {R"({"version":"1","published":"p","url":"u","size":1})", "missing field `sha256`"},
      {R"({"Version":"1","published":"p","url":"u","size":1,"sha256":"s"})", "missing field `version`"},
      {"{" + required + R"(,"notes":null})", "invalid type: null, expected a string"},
      {"{" + required + R"(,"url":"u"})", "duplicate field `url`"},
      {"{" + required + R"(,"signature":null,"signature":"x"})", "duplicate field `signature`"},
      {R"({"version":"1","published":"p","url":"u","size":-1,"sha256":"s"})", "invalid type: integer `-1`, expected u64"},
      {R"({"version":"1","published":"p","url":"u","size":-0,"sha256":"s"})", "invalid type: integer `-0`, expected u64"},
      {R"({"version":"1","published":"p","url":"u","size":1.0,"sha256":"s"})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"version":"1","published":"p","url":"u","size":1e3,"sha256":"s"})",
       "invalid type: floating point `1e3`, expected u64"},
      {R"({"version":"1","published":"p","url":"u","size":18446744073709551616,"sha256":"s"})", "number out of range"},
      {R"({"version":"1","published":"p","url":"u","size":"1024","sha256":"s"})",
       "invalid type: string \"1024\", expected u64"},
      {R"({"version":"1","published":"p","url":"u","size":01,"sha256":"s"})", "invalid number"},
      {R"({"version":1,"published":"p","url":"u","size":1,"sha256":"s"})", "invalid type: integer `1`, expected a string"},
      {R"({"version":["1"],"published":"p","url":"u","size":1,"sha256":"s"})", "invalid type: sequence, expected a string"},
      {R"({"min_version":true})", "invalid type: boolean `true`, expected a string"},
      {"{" + required + R"(,"x":"unterminated})", "EOF while parsing a string"},
      {"{" + required + R"(,"x":[1,2,]})", "trailing comma"},
      {"{" + required + R"(,"x":[1,2})", "expected `,` or `]`"},
      {"{" + required + R"(,})", "trailing comma"},
      {"{" + required + R"(} "x")", "trailing characters"},
      {"{" + required + "},", "trailing characters"},
      {"{" + required + "}{}", "trailing characters"},
      {"\xef\xbb\xbf{" + required + "}", "expected value"},
      {"{" + required + R"(,"notes":"a)" "\x01" R"("})", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{" + required + R"(,"notes":"\ud800"})", "lone leading surrogate in hex escape"},
      {"{" + required + R"(,"notes":"\udc00"})", "lone trailing surrogate in hex escape"},
      {"{" + required + R"(,"notes":"\x"})", "invalid escape"},
      {"{" + required + ",\"notes\":\"\xff\"}", "invalid unicode code point"},
      {"{" + required + R"(,'notes':"x"})", "key must be a string"},
      {"{" + required + R"( "notes":"x"})", "expected `,` or `}`"},
      {"{" + required + R"(,"notes" "x"})", "expected `:`"},
      {"{" + required + R"(,"x":tru})", "expected ident"},
      {"{" + required + R"(,"x":/*c*/1})", "expected value"},
      {"{" + required, "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
      {"   \n ", "EOF while parsing a value"},
      {R"("text")", "invalid type: string \"text\", expected struct Manifest"},
      {"42", "invalid type: integer `42`, expected struct Manifest"},
      {"true", "invalid type: boolean `true`, expected struct Manifest"},
      {"false", "invalid type: boolean `false`, expected struct Manifest"},
      {"null", "invalid type: null, expected struct Manifest"},
      {"x", "expected value"},
  };
  for (const FaultCase& c : cases) {
    const std::string message = fault_of(c.document);
    // Adding " at line " makes the comparison cover the whole message up to the position, so a
    // longer message with the same beginning fails.
    EXPECT_TRUE(message.starts_with(c.message + " at line ")) << c.document << "\n  gave: " << message;
  }
}

TEST(ParseManifest, FaultsNameTheLineAndColumnWhereReadingStopped) {
  // Lines count from 1, and the column tells how far the line had been read. Both braces are read
  // before a missing field shows, hence column 2.
  EXPECT_EQ(fault_of("{}"), "missing field `version` at line 1 column 2");
  // Two spaces, the nine characters of the quoted key, a colon and a space make 13, so the 5
  // stands at column 14.
  EXPECT_EQ(fault_of("{\n  \"version\": 5}"), "invalid type: integer `5`, expected a string at line 2 column 14");
  // The repeated key ends at column 16, so the fault is raised before its value is read.
  EXPECT_EQ(fault_of(R"({"url":"a","url":"b"})"), "duplicate field `url` at line 1 column 16");
  EXPECT_EQ(fault_of(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_manifest("{}").error().display(),
            "the manifest is not valid JSON: missing field `version` at line 1 column 2");
}

TEST(ParseManifest, ReadsTheArrayFormInFieldOrder) {
  // The order is version, published, notes, url, size, sha256, min_version, signature. The last
  // two may be left out; null in the seventh place lets a signature follow without a minimum.
  const std::string six = R"(["1.0.0","p","n","u",5,"s"])";
  EXPECT_EQ(parse_manifest(six), (Manifest{"1.0.0", "p", "n", "u", 5, "s", std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_manifest(R"(["1.0.0","p","n","u",5,"s",null,"sig"])"),
            (Manifest{"1.0.0", "p", "n", "u", 5, "s", std::nullopt, "sig"}));
  EXPECT_EQ(parse_manifest(R"(["1.0.0","p","n","u",5,"s","0.1.0"])"),
            (Manifest{"1.0.0", "p", "n", "u", 5, "s", "0.1.0", std::nullopt}));

  // The expected length counts all eight fields although six are enough. After the eighth, a
  // further value gives trailing characters and a bare comma gives trailing comma. null is refused
  // for notes here too.
  const FaultCase cases[] = {
      {"[]", "invalid length 0, expected struct Manifest with 8 elements"},
      {R"(["1"])", "invalid length 1, expected struct Manifest with 8 elements"},
      {R"(["1","p"])", "invalid length 3, expected struct Manifest with 8 elements"},
      {R"(["1","p","n"])", "invalid length 3, expected struct Manifest with 8 elements"},
      {R"(["1","p","n","u"])", "invalid length 4, expected struct Manifest with 8 elements"},
      {R"(["1","p","n","u",5])", "invalid length 5, expected struct Manifest with 8 elements"},
      {R"(["1","p","n","u",5,"s",null,null,"x"])", "trailing characters"},
      {R"(["1","p","n","u",5,"s",null,null,])", "trailing comma"},
      {R"(["1","p","n","u",5,"s",])", "trailing comma"},
      {R"(["1","p",null,"u",5,"s"])", "invalid type: null, expected a string"},
      {R"(["1","p","n","u","5","s"])", "invalid type: string \"5\", expected u64"},
      {R"(["1","p","n","u",5,"s")", "EOF while parsing a list"},
  };
  for (const FaultCase& c : cases) {
    const std::string message = fault_of(c.document);
    EXPECT_TRUE(message.starts_with(c.message + " at line ")) << c.document << "\n  gave: " << message;
  }
}

TEST(ParseManifest, SkipsDeeplyNestedUnknownValuesWithoutRecursion) {
  // A reader that called itself for each level would need 100,000 nested calls here and could run
  // out of stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The deep value comes first, so the known fields are found only if skipping ends exactly at its
  // last bracket.
  const std::string document = R"({"deep":)" + deep + R"(,"version":"1","published":"p","url":"u","size":1,"sha256":"s"})";
  const auto manifest = parse_manifest(document);
  ASSERT_TRUE(manifest) << manifest.error().display();
  EXPECT_EQ(manifest->version, "1");
}

}  // namespace
}  // namespace tvl::update
