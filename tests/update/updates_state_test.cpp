// The `updates` object agents read: key order, nulls, result and download forms.
#include "update/updates_state.h"

#include <gtest/gtest.h>

#include "testkit/lib/env_override.h"

namespace tvl::update {
namespace {

using testkit::EnvOverride;

// Checks the JSON that updates_state_json builds from the state, the settings and the update
// address in the environment. Whole objects are compared as compact text, which fixes the key
// order, while single keys are compared by value. Tests that look at the address set
// TVL_UPDATE_URL through an EnvOverride that lives until the test ends; the others read only the
// result or the download, which do not depend on it.
Manifest offered() {
  return Manifest{"0.3.0", "2026-05-01", "Faster refits", "https://updates.example.com/dl/Corvane-Setup-0.3.0.exe",
                  9'007'199'254'740'993ULL, std::string(64, 'a'), "0.1.0", "c2ln"};
}

TEST(UpdatesStateJson, AFirstRunHasEveryKeyInOrderWithNulls) {
  EnvOverride url("TVL_UPDATE_URL", "https://updates.example.com/corvane/latest.json");
  // Default state and settings: checks on start are on, and values not yet known appear as null
  // instead of being left out.
  const Json state = updates_state_json(UpdatesState{}, UpdateSettings{});
  EXPECT_EQ(dump_compact(state),
            R"({"current_version":"0.2.0","configured":true,"manifest_url":"https://updates.example.com/corvane/latest.json",)"
            R"("check_on_start":true,"last_check":null,"skip_version":null,"checking":false,"result":null,"notice":false,)"
            R"("download":null,"installing":false})");
}

TEST(UpdatesStateJson, AnAddressThatTurnsChecksOffIsStillShown) {
  // The white space around the address is trimmed in the output. A host under the reserved
  // .invalid domain counts as not configured, yet the address is still reported.
  EnvOverride url("TVL_UPDATE_URL", "  https://updates.invalid/corvane/latest.json\n");
  UpdatesState state;
  state.last_result = UpdateCheckResult{UpdateCheckResult::NotConfigured{}};
  // In order: check on start, time of the last check, skipped version.
  const UpdateSettings settings{false, 1'767'225'600, "0.2.5"};
  const Json json = updates_state_json(state, settings);
  EXPECT_EQ(json["configured"], false);
  EXPECT_EQ(json["manifest_url"], "https://updates.invalid/corvane/latest.json");
  EXPECT_EQ(json["check_on_start"], false);
  EXPECT_EQ(json["last_check"], 1'767'225'600);
  EXPECT_EQ(json["skip_version"], "0.2.5");
  EXPECT_EQ(dump_compact(json["result"]), R"({"kind":"not_configured"})");
}

TEST(UpdatesStateJson, AnAvailableResultShowsTheManifestAndWhetherItIsSkipped) {
  EnvOverride url("TVL_UPDATE_URL", "https://updates.example.com/corvane/latest.json");
  UpdatesState state;
  state.checking = true;
  state.notice = true;
  state.last_result = UpdateCheckResult{UpdateCheckResult::Available{offered(), true}};

  const Json skipped = updates_state_json(state, UpdateSettings{true, std::nullopt, "0.3.0"});
  // The size is 2^53 + 1, the first whole number a double cannot hold, so it shows that sizes stay
  // integers. The manifest's min_version and signature are not passed on; the minimum shows only
  // as the required flag.
  EXPECT_EQ(dump_compact(skipped["result"]),
            R"({"kind":"available","version":"0.3.0","published":"2026-05-01","notes":"Faster refits",)"
            R"("url":"https://updates.example.com/dl/Corvane-Setup-0.3.0.exe","size":9007199254740993,"sha256":")" +
                std::string(64, 'a') + R"(","required":true,"skipped":true})");
  EXPECT_EQ(skipped["checking"], true);
  EXPECT_EQ(skipped["notice"], true);
  // The skipped version is compared as exact text. "v0.3.0" would parse to the same version but
  // does not count as a skip.
  for (const char* other : {"v0.3.0", "0.3.0 ", "0.3.0-RC"}) {
    EXPECT_EQ(updates_state_json(state, UpdateSettings{true, std::nullopt, other})["result"]["skipped"], false) << other;
  }
  EXPECT_EQ(updates_state_json(state, UpdateSettings{})["result"]["skipped"], false);
}

TEST(UpdatesStateJson, UpToDateAndFailedResults) {
  UpdatesState state;
  state.last_result = UpdateCheckResult{UpdateCheckResult::UpToDate{}};
  EXPECT_EQ(dump_compact(updates_state_json(state, {})["result"]), R"({"kind":"up_to_date"})");
  state.last_result = UpdateCheckResult{UpdateCheckResult::Failed{"127.0.0.1:4000 answered 404"}};
  EXPECT_EQ(dump_compact(updates_state_json(state, {})["result"]), R"({"kind":"failed","error":"127.0.0.1:4000 answered 404"})");
}

TEST(UpdatesStateJson, TheDownloadInEachOfItsStates) {
  UpdatesState state;
  // Puts the download into the shared state, replacing the previous one, and returns just that
  // part of the JSON.
  const auto download_of = [&](UpdateDownload download) {
    state.download = std::move(download);
    return dump_compact(updates_state_json(state, {})["download"]);
  };
  EXPECT_EQ(download_of({UpdateDownload::Running{0, 9'007'199'254'740'993ULL}}),
            R"({"state":"running","done":0,"total":9007199254740993})");
  // The total may be unknown, and is then null and not 0.
  EXPECT_EQ(download_of({UpdateDownload::Running{512, std::nullopt}}), R"({"state":"running","done":512,"total":null})");
  EXPECT_EQ(download_of({UpdateDownload::Done{"/home/v/updates/Corvane-Setup-0.3.0.exe"}}),
            R"({"state":"done","path":"/home/v/updates/Corvane-Setup-0.3.0.exe"})");
  // A path may hold bytes that are not UTF-8, but JSON text may not. The byte ff becomes U+FFFD,
  // written as ef bf bd.
  EXPECT_EQ(download_of({UpdateDownload::Done{std::string("/tmp/setup-\xff.exe")}}),
            "{\"state\":\"done\",\"path\":\"/tmp/setup-\xef\xbf\xbd.exe\"}");
  EXPECT_EQ(download_of({UpdateDownload::Failed{"the download's SHA-256 does not match the manifest"}}),
            R"({"state":"failed","error":"the download's SHA-256 does not match the manifest"})");
  // Installing is a flag of its own and stays true with no download present.
  state.installing = true;
  state.download.reset();
  const Json json = updates_state_json(state, {});
  EXPECT_EQ(json["download"], nullptr);
  EXPECT_EQ(json["installing"], true);
}

}  // namespace
}  // namespace tvl::update
