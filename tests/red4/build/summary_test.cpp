/*
 * Pins the one-line text that reports a finished build, together with the flag that tells success
 * from a partial failure. Each case fills a summary, and the whole result is compared, so wording,
 * separators, plurals and the order of the optional parts are all fixed. Entries in left_out turn
 * the flag false; unchanged meshes, unticked bodies and a wardrobe that was not refit leave it
 * true.
 */
#include "red4/build/summary.h"

#include <gtest/gtest.h>

namespace tvl::red4::summary_test {

// A deploy to the sample target with `bodies` bodies and `files` files and nothing else.
BuildSummary plain_summary(std::uint64_t bodies, std::uint64_t files) {
  // The fields not set here keep their defaults, and the text then ends at the closing bracket of
  // the counts.
  BuildSummary summary;
  summary.target = "/game/archive/pc/mod/corvane-mod.archive";
  summary.bodies = bodies;
  summary.files = files;
  return summary;
}

TEST(DescribeBuildSummary, EdgeCasesOfTheText) {
  struct Case {
    const char* name;
    BuildSummary summary;
    BuildSummaryText expected;
  };
  BuildSummary cloth_zero = plain_summary(2, 4);
  // A count of zero must drop the cloth part entirely, not print "cloth on 0 garments".
  cloth_zero.cloth_garments = 0;
  BuildSummary two_not_ticked = plain_summary(1, 2);
  two_not_ticked.not_ticked = {"NPC man (average)", "my body"};
  BuildSummary every_part = plain_summary(3, 7);
  every_part.exported = true;
  every_part.target = "/home/v/mods/out.archive";
  // The value holds the separator used between parts; it must come through unaltered.
  every_part.physics = "a; b";
  every_part.wardrobe_not_refit = "male V: the garments are still being listed; deploy again in a moment";
  every_part.not_ticked = {"Other"};
  every_part.cloth_garments = 2;
  BuildSummary three_left_out = plain_summary(1, 1);
  // Only the number and the first entry reach the text: three entries give "3 left out (see the
  // log), first: physics: io: gone".
  three_left_out.left_out = {"physics: io: gone", "second", "third"};
  BuildSummary unchanged_only = plain_summary(1, 4);
  // Unchanged meshes are given as a count alone, without their names.
  unchanged_only.unchanged = {"a.mesh: nothing changed it; left out", "b.mesh: nothing changed it; left out"};
  unchanged_only.physics = "a";
  // The same summary plus one failure: the unchanged part stays, the failure follows it and the
  // flag turns false.
  BuildSummary unchanged_and_failed = unchanged_only;
  unchanged_and_failed.left_out = {"c.mesh: gone"};

  const Case cases[] = {
      {"0 bodies, 3 files", plain_summary(0, 3),
       {"Deployed /game/archive/pc/mod/corvane-mod.archive (physics only, no body reshaped, 3 files)", true}},
      {"1 body, 1 file", plain_summary(1, 1), {"Deployed /game/archive/pc/mod/corvane-mod.archive (1 body, 1 file)", true}},
      {"0 files", plain_summary(2, 0), {"Deployed /game/archive/pc/mod/corvane-mod.archive (2 bodies, 0 files)", true}},
      {"no cloth part at 0", cloth_zero, {"Deployed /game/archive/pc/mod/corvane-mod.archive (2 bodies, 4 files)", true}},
      {"two not ticked", two_not_ticked,
       {"Deployed /game/archive/pc/mod/corvane-mod.archive (1 body, 2 files); not ticked, left out: NPC man (average), my "
        "body",
        true}},
      {"every part, in order", every_part,
       {"Exported /home/v/mods/out.archive (3 bodies, 7 files); cloth on 2 garments; not ticked, left out: Other; "
        "wardrobe not refit: male V: the garments are still being listed; deploy again in a moment; physics: a; b",
        true}},
      {"three left out", three_left_out,
       {"Deployed /game/archive/pc/mod/corvane-mod.archive (1 body, 1 file); 3 left out (see the log), first: physics: "
        "io: gone",
        false}},
      {"unchanged meshes alone are a success", unchanged_only,
       {"Deployed /game/archive/pc/mod/corvane-mod.archive (1 body, 4 files); physics: a; 2 unchanged, left out", true}},
      {"unchanged beside a failed part", unchanged_and_failed,
       {"Deployed /game/archive/pc/mod/corvane-mod.archive (1 body, 4 files); physics: a; 2 unchanged, left out; 1 left "
        "out (see the log), first: c.mesh: gone",
        false}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_build_summary(c.summary), c.expected) << c.name;
}

}  // namespace tvl::red4::summary_test
