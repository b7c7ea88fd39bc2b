/*
 * Pins down how a build error reads once contexts are stacked on it: each context call adds a new
 * outermost link, and the text joins the links with ": " from outermost to root, both through fmt
 * and inside a BuildResult.
 */
#include "red4/build/build_error.h"

#include <gtest/gtest.h>

namespace tvl::red4::build_error_test {

TEST(BuildError, ChainTextIsTheMessageThenEachCauseAfterAColon) {
  struct Case {
    const char* name;
    BuildError error;
    std::string expected;
    // Outermost first and without the top message, so a bare error expects an empty list. A link
    // may itself contain a colon: "io: No such file or directory" stays one entry.
    std::vector<std::string> causes;
  };
  const Case cases[] = {
      {"a bare message", BuildError("nothing to build"), "nothing to build", {}},
      {"one context", BuildError("body mesh is empty").context("female V: wardrobe"), "female V: wardrobe: body mesh is empty",
       {"body mesh is empty"}},
      {"two contexts, outermost first",
       BuildError("io: No such file or directory").context("reading a.glb").context("Body A"),
       "Body A: reading a.glb: io: No such file or directory",
       {"reading a.glb", "io: No such file or directory"}},
      {"a game-side error is one link with its display text",
       BuildError(Red4Error::not_found("no meshes matched x")).context("male V's garments"),
       "male V's garments: not found: no meshes matched x",
       {"not found: no meshes matched x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.chain_text(), c.expected) << c.name;
    EXPECT_EQ(c.error.causes(), c.causes) << c.name;
    EXPECT_EQ(fmt::format("{}", c.error), c.expected) << c.name << ": fmt prints the chain";
  }
}

TEST(BuildError, ContextOnAnLvalueLeavesTheOriginalAlone) {
  // Being const, this makes the context call below use a form that cannot consume its object,
  // unlike the temporaries in the table above.
  const BuildError inner("base has 3 vertices, morphed has 4");
  const BuildError outer = inner.context("Body B");
  EXPECT_EQ(inner.chain_text(), "base has 3 vertices, morphed has 4");
  EXPECT_EQ(outer.message(), "Body B");
  EXPECT_EQ(outer.chain_text(), "Body B: base has 3 vertices, morphed has 4");
}

TEST(BuildError, AResultCarriesTheErrorWhole) {
  const BuildResult<int> failed = std::unexpected(BuildError("shaping failed").context("Morphing Body C"));
  // Must be an ASSERT: calling error() on a result that holds a value is undefined, so the test
  // has to stop here.
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt::format("Mod failed: {}", failed.error()), "Mod failed: Morphing Body C: shaping failed");
}

}  // namespace tvl::red4::build_error_test
