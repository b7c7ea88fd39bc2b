// The deploy check record: whether it is clear, how many mods stand in the way, its JSON for the
// agents' state against golden texts, and the folders it names.
#include "app/build/deploy_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/kit/settings/user_folders.h"
#include "red4/mods/deploy_check_report.h"

namespace tvl::app::build::deploy_check_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The end of the golden text for reports without manifests, body needs or a framework. It closes
// the outer brace, so the text put before it must end with a comma.
constexpr std::string_view kEmptyTail =
    R"("manifest":[],"body_needs":{"from_mods":[],"missing":[]},"unique_v_framework":null})";

// Leaving out `vortex` makes a mod installed by hand, and an id makes it one that Vortex manages.
// That choice decides which list of the JSON a blocking mod lands in.
red4::ConflictingMod mod(std::string path, std::string name, red4::ModVerdict verdict,
                         std::optional<std::string> vortex = std::nullopt) {
  return {fs::path(std::move(path)), std::move(name), std::move(vortex), {"replaces the plain body"}, verdict};
}

// `age` is the time between the check and the moment the JSON is made. The report's own check time
// is filled in by the test, not by the case.
struct JsonCase {
  std::string name;
  red4::DeployCheckReport report;
  std::chrono::seconds age;
  std::string expected;
};

// The texts are compared as whole strings, so the order of the keys counts as well as their
// values.
std::vector<JsonCase> json_cases() {
  std::vector<JsonCase> cases;
  cases.push_back({"Clear", {}, 0s,
                   std::string(R"({"clear":true,"seconds_ago":0,"problems":[],"vortex_managed":[],"hand_installed":[],"used":[],)") +
                       std::string(kEmptyTail)});

  // There are no conflicts here: a problem alone is enough to turn `clear` to false.
  red4::DeployCheckReport problem;
  problem.problems = {"1 referenced file is missing"};
  cases.push_back({"AProblemOnlyIsNotClear", problem, 0s,
                   std::string(R"({"clear":false,"seconds_ago":0,"problems":["1 referenced file is missing"],)"
                               R"("vortex_managed":[],"hand_installed":[],"used":[],)") +
                       std::string(kEmptyTail)});

  // A mod used as installed goes to `used` with `blocking` false, and `clear` stays true even
  // though a file is listed as missing: missing body needs are reported but do not block.
  // `providers` is filled in but has no key of its own in the JSON.
  red4::DeployCheckReport used;
  used.conflicts = {mod("/g/archive/pc/mod/Inked_Skin.xl", "Inked_Skin", red4::ModVerdict::UsedAsInstalled)};
  used.dependencies.from_mods = {{"base\\a\\body.mi", "/g/archive/pc/mod/inked_skin.archive", "body.mesh"}};
  used.dependencies.providers = {"/g/archive/pc/mod/inked_skin.archive"};
  used.dependencies.missing = {{"base\\a\\lost.xbm", "base\\a\\body.mi"}};
  cases.push_back(
      {"AModUsedAsInstalledWins", used, 0s,
       R"({"clear":true,"seconds_ago":0,"problems":[],"vortex_managed":[],"hand_installed":[],)"
       R"("used":[{"path":"/g/archive/pc/mod/Inked_Skin.xl","mod":"Inked_Skin","vortex":null,)"
       R"("reasons":["replaces the plain body"],"blocking":false,"dependency":{"ours_wins":true}}],)"
       R"("manifest":[],"body_needs":{"from_mods":[{"path":"base\\a\\body.mi","archive":"/g/archive/pc/mod/inked_skin.archive",)"
       R"("referenced_by":"body.mesh"}],"missing":[{"path":"base\\a\\lost.xbm","referenced_by":"base\\a\\body.mi"}]},)"
       R"("unique_v_framework":null})"});

  // This mod is needed and yet blocks, because it would load before ours: `ours_wins` is false,
  // `blocking` is true, and with no Vortex id it is listed under `hand_installed`.
  red4::DeployCheckReport stays;
  stays.conflicts = {mod("/g/archive/pc/mod/inked_skin.archive", "inked_skin", red4::ModVerdict::KeepButRename)};
  cases.push_back({"ANeededModThatMustStayLoadsFirst", stays, 0s,
                   std::string(R"({"clear":false,"seconds_ago":0,"problems":[],"vortex_managed":[],)"
                               R"("hand_installed":[{"path":"/g/archive/pc/mod/inked_skin.archive","mod":"inked_skin",)"
                               R"("vortex":null,"reasons":["replaces the plain body"],"blocking":true,)"
                               R"("dependency":{"ours_wins":false}}],"used":[],)") +
                       std::string(kEmptyTail)});

  // The contrast to the two cases above: nothing depends on this mod, so `dependency` is null and
  // not an object. Its Vortex id "sb-1" puts it under `vortex_managed`, and the framework is
  // written as the path of its archive.
  red4::DeployCheckReport in_the_way;
  in_the_way.conflicts = {mod("/g/archive/pc/mod/some_body.archive", "Some Body", red4::ModVerdict::InTheWay, "sb-1")};
  in_the_way.manifests = {"/g/vortex.deployment.json"};
  red4::UniqueVArchive framework;
  framework.archive = "/g/archive/pc/mod/unique_v.archive";
  in_the_way.unique_v_framework.legacy = framework;
  cases.push_back({"AModInTheWayNeedsNothingAndTheCheckIsOld", in_the_way, 90s,
                   R"({"clear":false,"seconds_ago":90,"problems":[],)"
                   R"("vortex_managed":[{"path":"/g/archive/pc/mod/some_body.archive","mod":"Some Body","vortex":"sb-1",)"
                   R"("reasons":["replaces the plain body"],"blocking":true,"dependency":null}],)"
                   R"("hand_installed":[],"used":[],"manifest":["/g/vortex.deployment.json"],)"
                   R"("body_needs":{"from_mods":[],"missing":[]},"unique_v_framework":"/g/archive/pc/mod/unique_v.archive"})"});
  return cases;
}

class DeployCheckJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(DeployCheckJson, MatchesItsGoldenText) {
  const JsonCase& c = GetParam();
  // The parameter is const and shared, so the check time is set on a copy.
  red4::DeployCheckReport report = c.report;
  report.check_time = std::chrono::steady_clock::now();
  // The extra 400 ms show that part seconds are cut off: 90 s + 0.4 s gives 90, and 0.4 s gives 0.
  // The current time is passed in, so a slow run cannot change the result.
  EXPECT_EQ(deploy_check_state_json(report, report.check_time + c.age + 400ms).dump(), c.expected);
}

// The case names become part of the test names, so they must be unique and hold nothing but
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DeployCheckJson, ::testing::ValuesIn(json_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DeployCheckJson, AClockBeforeTheCheckCountsAsNoTimeAtAll) {
  red4::DeployCheckReport report;
  report.check_time = std::chrono::steady_clock::now();
  // The difference is -5 s here, which must come out as 0 and not as a negative age.
  EXPECT_EQ(deploy_check_state_json(report, report.check_time - 5s)["seconds_ago"], 0);
}

TEST(DeployCheckRecord, CountsVortexAndHandInstalledModsInTheWay) {
  red4::DeployCheckReport report;
  report.conflicts = {mod("/g/a.archive", "a", red4::ModVerdict::InTheWay, "v-1"),
                      mod("/g/b.archive", "b", red4::ModVerdict::InTheWay),
                      mod("/g/c.archive", "c", red4::ModVerdict::KeepButRename),
                      mod("/g/d.xl", "d", red4::ModVerdict::UsedAsInstalled)};
  // Three of the four count: both mods in the way, whether Vortex manages them or not, and the one
  // that must be renamed. The mod used as installed does not, which is why the report with it
  // alone is clear.
  EXPECT_EQ(deploy_check_in_the_way(report), 3u);
  EXPECT_FALSE(deploy_check_clear(report));
  report.conflicts = {mod("/g/d.xl", "d", red4::ModVerdict::UsedAsInstalled)};
  EXPECT_EQ(deploy_check_in_the_way(report), 0u);
  EXPECT_TRUE(deploy_check_clear(report));
}

TEST(DeployCheckRecord, PathsBecomeTheirDisplayTextsInOrder) {
  // The byte 0xFF cannot occur in UTF-8, so it comes out as the replacement character U+FFFD (EF
  // BF BD). Without that the text could not be written as JSON. b.json stands before a.json to
  // show that the order is kept and nothing is sorted.
  const std::vector<fs::path> paths = {"/g/b.json", "/g/a.json", fs::path("/g/\xff.json")};
  EXPECT_EQ(paths_to_strings(paths), (std::vector<std::string>{"/g/b.json", "/g/a.json", "/g/\xEF\xBF\xBD.json"}));
  EXPECT_TRUE(paths_to_strings({}).empty());
}

TEST(DeployCheckRecord, MovedModsGoToTheLocalDataFolder) {
  EXPECT_EQ(moved_mods_folder(), settings::local_data_subfolder("moved_mods"));
  EXPECT_EQ(moved_mods_folder().filename(), "moved_mods");
}

}  // namespace tvl::app::build::deploy_check_test
