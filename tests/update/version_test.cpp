// Version texts: what parses, what does not and its error text, and the ordering table.
#include "update/version.h"

#include <gtest/gtest.h>

namespace tvl::update {
namespace {

// Checks which texts parse_version accepts and how compare_versions orders them. parse_version
// gives the three numbers plus the prerelease and build parts split at dots, or an error quoting
// the text; compare_versions takes two texts and says whether the first is above the second,
// passing on the parse error if there is one.
TEST(ParseVersion, ReadsSemanticVersionsAfterTrimmingAndLeadingVs) {
  EXPECT_EQ(parse_version("1.2.3"), (SemVer{1, 2, 3, {}, {}}));
  EXPECT_EQ(parse_version("  v1.2.3\n"), (SemVer{1, 2, 3, {}, {}}));
  EXPECT_EQ(parse_version("vv1.2.3"), (SemVer{1, 2, 3, {}, {}}));
  // Build parts may start with zeros, as in 007-x. A purely numeric prerelease part may not, which
  // is why 1.2.3-01 is refused below.
  EXPECT_EQ(parse_version("1.0.0-rc.1+build.007-x"), (SemVer{1, 0, 0, {"rc", "1"}, {"build", "007-x"}}));
  EXPECT_EQ(parse_version("0.0.0-0a.--"), (SemVer{0, 0, 0, {"0a", "--"}, {}}));
  // The largest 64-bit number still fits; one more is in the refused list.
  EXPECT_EQ(parse_version("18446744073709551615.0.0")->major, UINT64_MAX);

  const char* refused[] = {"1.2",    "1.2.3.4", "01.2.3",  "1.02.3",     "1.2.03", "1.2.3 beta", "V1.2.3",
                           "1.2.3-", "1.2.3+",  "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "", "a.b.c",
                           "18446744073709551616.0.0", "-1.2.3", "1.2.3+a+b", " 0.3 "};
  for (const char* text : refused) {
    // The error quotes the text as given, before trimming.
    EXPECT_EQ(parse_version(text), std::unexpected(UpdateError::not_a_version(text))) << text;
  }
  EXPECT_EQ(parse_version(" 0.3 ").error().display(), "` 0.3 ` is not a version (major.minor.patch)");
  EXPECT_EQ(parse_version("0.3").error().display(), "`0.3` is not a version (major.minor.patch)");
}

TEST(CompareVersions, OrdersByPrecedenceThenBuildMetadata) {
  // Each text is below the next one.
  const char* ascending[] = {
      "0.1.9",           "0.2.0-rc.1",      "0.2.0",           "0.2.0+1",          "0.2.0+2",
      "0.2.0+02",        "0.2.0+10",        "0.2.0+a",         "0.2.0+a.1",        "0.2.0+ab",
      "0.2.1",           "0.9.0",           "0.10.0",          "1.0.0-2",          "1.0.0-10",
      "1.0.0-a",         "1.0.0-alpha",     "1.0.0-alpha.1",   "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",    "1.0.0-beta.11",   "1.0.0-rc.1",      "1.0.0",            "2.0.0",
  };
  const size_t count = std::size(ascending);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      // Tests each pair in both directions. On the diagonal a version is not above itself. Numeric
      // parts compare as numbers, so 0.9.0 is below 0.10.0 and beta.2 below beta.11. Build parts,
      // which semantic versioning ignores, break ties here: +2 is below +02, and +02 below +10.
      EXPECT_EQ(compare_versions(ascending[i], ascending[j]), i > j) << ascending[i] << " vs " << ascending[j];
    }
  }
  EXPECT_EQ(compare_versions("v0.2.1", "0.2.0"), true);
  EXPECT_EQ(compare_versions(" 0.2.1 ", "0.2.0"), true);
  EXPECT_EQ(compare_versions("0.2.0+1.a", "0.2.0+1"), true) << "a longer build list is above";
}

TEST(CompareVersions, ReportsTheFirstTextThatDoesNotParse) {
  // Both texts are bad, and the error names the left one.
  EXPECT_EQ(compare_versions("x", "y"), std::unexpected(UpdateError::not_a_version("x")));
  EXPECT_EQ(compare_versions("1.0.0", "y"), std::unexpected(UpdateError::not_a_version("y")));
}

}  // namespace
}  // namespace tvl::update
