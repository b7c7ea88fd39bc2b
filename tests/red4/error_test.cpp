/*
 * Pins the exact text of Red4Error values: display() puts a prefix for the kind of error before
 * the message, while debug() spells out the variant and quotes its strings.
 */
#include "red4/error.h"

#include <gtest/gtest.h>

namespace tvl::red4 {
namespace {

TEST(Red4Error, DisplayTexts) {
  EXPECT_EQ(Red4Error::tool("export", "no .glb was produced").display(),
            "WolvenKit CLI `export` failed: no .glb was produced");
  // Only the errno goes in; the wording and the number in the expected text both follow from
  // ENOENT.
  EXPECT_EQ(Red4Error::io_errno(ENOENT).display(), "io: No such file or directory (os error 2)");
  EXPECT_EQ(Red4Error::not_found("WolvenKit CLI not found at /x").display(),
            "not found: WolvenKit CLI not found at /x");
  EXPECT_EQ(Red4Error::format("WolvenKit JSON: eof").display(), "bad format: WolvenKit JSON: eof");
  EXPECT_EQ(Red4Error::unsupported("refusing").display(), "unsupported: refusing");
  EXPECT_EQ(fmt::format("{}", Red4Error::format("x")), "bad format: x");
}

TEST(Red4Error, DebugForms) {
  EXPECT_EQ(Red4Error::tool("pack", "no .archive was produced").debug(),
            "Tool { command: \"pack\", message: \"no .archive was produced\" }");
  // Quotes and the newline come out escaped, so the debug form stays on one line.
  EXPECT_EQ(Red4Error::format("a \"b\"\nc").debug(), "Format(\"a \\\"b\\\"\\nc\")");
}

}  // namespace
}  // namespace tvl::red4
