/*
 * Checks two helpers behind build answers: one keeps a target path only if something occupies it,
 * the other flattens an error and its causes into one line. The first test works on real entries
 * in a temporary folder, the second on errors built in memory.
 */
#include "app/kit/agent/build_answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "red4/error.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::app::agent::build_answers_test {

namespace fs = std::filesystem;

TEST(ExistingTarget, KeepsATargetOnlyWhenSomethingIsThere) {
  const testkit::TempFolder folder;
  const fs::path& root = folder.path();
  fs::create_directories(root / "folder");
  std::ofstream(root / "file.archive") << "x";
  // `gone` is never created. A check that followed the link would call this target missing, so the
  // link itself has to be examined.
  fs::create_symlink(root / "gone", root / "dangling");

  struct Case {
    std::optional<fs::path> target;
    bool kept;
  };
  const Case cases[] = {
      {root / "file.archive", true},
      {root / "folder", true},
      {root / "dangling", true},  // a link to nothing still takes the name
      {root / "missing.archive", false},
      {root / "file.archive" / "below", false},  // a file is no folder
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The path below a regular file must count as missing, not raise an error.
    const std::optional<fs::path> kept = existing_target(c.target);
    EXPECT_EQ(kept, c.kept ? c.target : std::nullopt) << (c.target ? c.target->string() : "none");
  }
}

TEST(ErrorChainText, IsTheMessageThenEachCauseAfterAColon) {
  EXPECT_EQ(error_chain_text(red4::BuildError("no body loaded")), "no body loaded");
  // Each context call wraps what came before, so the last one added is printed first and the root
  // cause, "disk full", ends the line.
  const red4::BuildError chained =
      red4::BuildError("disk full").context("writing the archive").context("could not build corvane-mod");
  EXPECT_EQ(error_chain_text(chained), "could not build corvane-mod: writing the archive: disk full");
  EXPECT_EQ(error_chain_text(red4::BuildError(red4::Red4Error::not_found("/a/b.mesh"))),
            red4::Red4Error::not_found("/a/b.mesh").display());
}

}  // namespace tvl::app::agent::build_answers_test
