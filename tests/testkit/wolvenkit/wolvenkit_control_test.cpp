/*
 * Exercises the JSON control and the call log through which tests steer the runs of a command-line
 * tool and look back at them. Controls are written to text and parsed back, and malformed text
 * must fail with an error naming the bad key. effective_rule folds the rules that fit a command,
 * run number and arguments into one, while listed_file decides whether a list entry names a path.
 * Logged calls are appended under a folder and read back in order.
 */
#include "testkit/lib/wolvenkit_control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "testkit/lib/game_tree.h"

namespace tvl::testkit {
namespace {

namespace fs = std::filesystem;

TEST(WolvenKitControl, TextRoundTripsEveryField) {
  WolvenKitControl control;
  control.profile = WolvenKitProfile::Real;
  // The second rule has no exit code, which must come back as absent and not as 0.
  control.rules = {{"export", 2, 3, 4, "disk full", true, 50, 7, "", "/tmp/gate"},
                   {"", 0, std::nullopt, 0, "", false, 0, 0, "", ""}};
  control.import_unchanged = {"base\\a.mesh"};
  control.convert_skip = {"0.mesh", "x/y.ent"};
  control.unbundle_skip = {"base\\a.xbm"};
  auto parsed = parse_wolvenkit_control(wolvenkit_control_text(control));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, control);
  // Real is also the default, so only Lenient shows that the profile is really written and read.
  control.profile = WolvenKitProfile::Lenient;
  EXPECT_EQ(parse_wolvenkit_control(wolvenkit_control_text(control)).value(), control);
  EXPECT_EQ(*parse_wolvenkit_control("{}"), WolvenKitControl{});
  EXPECT_EQ(WolvenKitControl{}.profile, WolvenKitProfile::Real) << "the real CLI's behaviour by default";
}

TEST(WolvenKitControl, BadControlTextNamesTheKey) {
  // A list with a wrong element gives the same error as a value that is no list. Values are not
  // converted: "2" is no integer and 1 is no boolean.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"profile": "strict"})", R"(profile: not "lenient" or "real")"},
      {R"({"rules": {}})", "rules: not a list of objects"},
      {R"({"rules": [3]})", "rules: not a list of objects"},
      {R"({"rules": [{"exit_code": "2"}]})", "exit_code: not an integer"},
      {R"({"rules": [{"after_lines": -1}]})", "after_lines: not a count (0 or more)"},
      {R"({"rules": [{"write_nothing": 1}]})", "write_nothing: not true or false"},
      {R"({"import_unchanged": ["a", 2]})", "import_unchanged: not a list of texts"},
      {R"({"unbundle_skip": "a"})", "unbundle_skip: not a list of texts"},
      {R"([])", "the control file is not a JSON object"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_wolvenkit_control(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(WolvenKitControl, RulesMergePerCommandAndRun) {
  WolvenKitControl control;
  // Run 0 stands for every run and an empty command for every command. Export run 1 takes the
  // first and third rules: progress lines add up, 2 + 1 = 3, but delays do not, 300 and not 400.
  // Run 2 also takes the second rule, whose exit code 5 is listed before 9.
  control.rules = {
      {"export", 0, std::nullopt, 0, "", false, 100, 2, "", ""},
      {"", 2, 5, 1, "second run of anything", false, 0, 0, "", ""},
      {"export", 0, 9, 0, "every export", true, 300, 1, "", ""},
      {"pack", 0, 4, 0, "", true, 0, 0, "", ""},
  };
  const WolvenKitRule first = effective_rule(control, "export", 1);
  EXPECT_EQ(first.exit_code, 9);
  EXPECT_EQ(first.message, "every export");
  EXPECT_TRUE(first.write_nothing);
  EXPECT_EQ(first.sleep_ms, 300);
  EXPECT_EQ(first.progress_lines, 3);

  const WolvenKitRule second = effective_rule(control, "export", 2);
  EXPECT_EQ(second.exit_code, 5) << "the first exit rule that applies wins";
  EXPECT_EQ(second.after_lines, 1);

  const WolvenKitRule other = effective_rule(control, "unbundle", 1);
  EXPECT_FALSE(other.exit_code.has_value());
  EXPECT_FALSE(other.write_nothing);
  EXPECT_EQ(other.sleep_ms, 0);
}

TEST(WolvenKitControl, ARuleNamingAnArgumentAppliesOnlyToRunsHoldingIt) {
  WolvenKitControl control;
  WolvenKitRule slow{"unbundle", 0, std::nullopt, 0, "", false, 2000, 0, "", ""};
  slow.args_contain = "breast_small";
  control.rules = {slow};
  const std::vector<std::string> small = {"unbundle", "-r", "^base\\t0_000_pwa_base__full_breast_small\\.mesh$"};
  const std::vector<std::string> plain = {"unbundle", "-r", "^base\\t0_000_pwa_base__full\\.mesh$"};
  // Part of an argument is enough for a match, and run 7 fits because the rule's run is 0. With no
  // arguments given, the rule cannot apply.
  EXPECT_EQ(effective_rule(control, "unbundle", 7, small).sleep_ms, 2000);
  EXPECT_EQ(effective_rule(control, "unbundle", 7, plain).sleep_ms, 0);
  EXPECT_EQ(effective_rule(control, "unbundle", 7).sleep_ms, 0);
  auto read = parse_wolvenkit_control(wolvenkit_control_text(control));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->rules, control.rules);
}

TEST(WolvenKitControl, ListedFilesMatchWholeTrailingComponents) {
  const fs::path mesh = "/tmp/out/base/characters/Body.mesh";
  struct Case {
    std::string entry;
    bool listed;
  };
  // Case and the kind of slash are ignored, and a leading slash does not tie the entry to the
  // root. ody.mesh ends the path's text but is no whole component; characters is a whole component
  // but not the last.
  const Case cases[] = {
      {"base\\characters\\body.mesh", true}, {"base/characters/BODY.MESH", true}, {"\\base\\characters\\body.mesh", true},
      {"body.mesh", true},                   {"ody.mesh", false},                 {"characters", false},
      {"", false},                           {"/tmp/out/base/characters/body.mesh", true},
  };
  for (const Case& c : cases) EXPECT_EQ(listed_file(std::vector<std::string>{c.entry}, mesh), c.listed) << c.entry;
}

TEST(WolvenKitControl, CallLogKeepsArgumentsAndEnvironmentInOrder) {
  GameTree tree(false);
  // Between them the two calls have each optional value once set and once absent.
  const WolvenKitCall first{{"unbundle", "/game/archive", "-o", "/out with space"}, "/opt/dotnet", "0", std::nullopt};
  const WolvenKitCall second{{"export", "x.mesh"}, std::nullopt, std::nullopt, "/data/depot"};
  ASSERT_TRUE(append_wolvenkit_call(tree.root(), first).has_value());
  {
    // The temporary stream closes at the end of the statement, before the next append. Its newline
    // keeps the damage to one line; without it the second call would join the unreadable text.
    std::ofstream(tree.root() / kWolvenKitCallLog, std::ios::app) << "not json\n";
  }
  ASSERT_TRUE(append_wolvenkit_call(tree.root(), second).has_value());
  const auto calls = read_wolvenkit_calls(tree.root());
  ASSERT_EQ(calls.size(), 2u) << "the damaged line is skipped";
  EXPECT_EQ(calls[0], first);
  EXPECT_EQ(calls[1], second);
  EXPECT_EQ(count_wolvenkit_calls(calls, "export"), 1u);
  EXPECT_EQ(count_wolvenkit_calls(calls), 2u);
  EXPECT_TRUE(read_wolvenkit_calls(tree.root() / "nothing").empty());
}

}  // namespace
}  // namespace tvl::testkit
