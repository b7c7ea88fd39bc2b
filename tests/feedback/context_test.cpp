// Report context: the system information object, the OS version text, the redaction inputs
// and a refresh that fills (or does not fill) a form.
#include "feedback/context.h"

#include <gtest/gtest.h>

#include "feedback/log_tail.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::feedback {
namespace {

TEST(SystemInfoJson, KeysInOrderWithNullsForWhatIsNotKnown) {
  ReportContextSource source;
  EXPECT_EQ(dump_compact(system_info_json(source)),
            R"({"arch":"x86_64","gpu":null,"ui_scale":1.0,"game_found":false,"phantom_liberty":null,)"
            R"("wolvenkit_found":false,"wolvenkit_version":null,"body":null})");

  source.gpu = "llvmpipe";
  source.ui_scale = 1.1f;
  source.game_found = true;
  source.phantom_liberty = true;
  source.wolvenkit_found = true;
  source.wolvenkit_version = "8.14.0";
  source.body_label = "Female V (average)";
  EXPECT_EQ(dump_compact(system_info_json(source)),
            R"({"arch":"x86_64","gpu":"llvmpipe","ui_scale":1.100000023841858,"game_found":true,)"
            R"j("phantom_liberty":true,"wolvenkit_found":true,"wolvenkit_version":"8.14.0","body":"Female V (average)"})j");

  source.body_is_imported = true;
  source.body_label = "my_private_folder";
  EXPECT_EQ(system_info_json(source)["body"], "an imported body");
  source.wolvenkit_found = false;
  EXPECT_TRUE(system_info_json(source)["wolvenkit_version"].is_null()) << "no CLI, no version";
}

TEST(RedactionInputsFrom, KeepsLongEnoughNamesSortedWithoutCaseDuplicates) {
  struct Case {
    const char* rule;
    RedactionEnvironment environment;
    std::vector<std::string> secrets;
    RedactionInputs expected;
  };
  const Case cases[] = {
      {"user and profile differ in ASCII case: the upper-case one stays",
       {"marie", "/home/Marie", "pc-01"}, {}, {{"Marie"}, {}, "pc-01"}},
      {"two different names, byte order", {"zoe", "/home/Alice", std::nullopt}, {}, {{"Alice", "zoe"}, {}, std::nullopt}},
      {"a one-letter user is dropped, the profile stays", {"x", "/home/xavier", std::nullopt}, {}, {{"xavier"}, {}, std::nullopt}},
      {"names are kept untrimmed", {" al ", std::nullopt, std::nullopt}, {}, {{" al "}, {}, std::nullopt}},
      {"a root profile has no name", {std::nullopt, "/", std::nullopt}, {}, {{}, {}, std::nullopt}},
      {"a user name that is not UTF-8 is skipped", {"bad\xFF", std::nullopt, std::nullopt}, {}, {{}, {}, std::nullopt}},
      {"a profile that is not UTF-8 is decoded", {std::nullopt, "/home/bad\xFF", std::nullopt}, {}, {{"bad\xEF\xBF\xBD"}, {}, std::nullopt}},
      {"a one-character PC name with spaces is dropped", {std::nullopt, std::nullopt, "  x  "}, {}, {{}, {}, std::nullopt}},
      {"secrets from 6 bytes after trimming, in order",
       {}, {"12345", " 12345 ", "123456", "abc-de-0123456789abcdef0123456789abcdef"},
       {{}, {"123456", "abc-de-0123456789abcdef0123456789abcdef"}, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(redaction_inputs_from(c.secrets, c.environment), c.expected) << c.rule;
}

TEST(ReportSecrets, TheAgentTokenFirstThenTheBuildsAccessKey) {
  std::vector<std::string> expected = {"agent-token"};
  if (!feedback_access_token().empty()) expected.emplace_back(feedback_access_token());
  EXPECT_EQ(report_secrets(std::string("agent-token")), expected);
  expected.erase(expected.begin());
  EXPECT_EQ(report_secrets(std::nullopt), expected);
}

TEST(OsVersionText, NamesTheSystemAndTheKernel) {
  const char* debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
      "VERSION=\"12 (bookworm)\"\nID=debian\n";
  EXPECT_EQ(os_version_text(debian, "6.1.0-18-amd64\n"), "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
  EXPECT_EQ(os_version_text("NAME=Fedora\nVERSION='39 (Workstation)'\n", "6.5.6"), "Fedora 39 (Workstation) (kernel 6.5.6)");
  EXPECT_EQ(os_version_text("NAME=\"Say \\\"hi\\\"\"\n", ""), "Say \"hi\"");
  EXPECT_EQ(os_version_text("", "6.1.0"), "Linux (kernel 6.1.0)");
  EXPECT_EQ(os_version_text("PRETTY_NAME=\"\"\nNAME_OTHER=x\n", ""), "Linux");
}

TEST(QueryWindowsVersion, IsProbedOnceAndNamesThisSystem) {
  const auto first = query_windows_version();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("(kernel "), std::string::npos) << *first;
  EXPECT_EQ(query_windows_version(), first);
}

TEST(RefreshReportContext, FillsTheFormAndDropsALogThatCannotBeRead) {
  testkit::TempFolder dir;
  dir.write(kCurrentLogFileName, "line with mcp-secret-token in it\n");
  ReportContextSource source;
  source.mcp_token = "mcp-secret-token";
  source.log_folder = dir.path();
  source.body_label = "Male V";

  FeedbackForm form = new_feedback_form();
  refresh_report_context(&form, source);
  EXPECT_EQ(form.system, system_info_json(source));
  EXPECT_EQ(form.windows, query_windows_version());
  ASSERT_TRUE(form.log);
  EXPECT_EQ(*form.log, "line with <redacted> in it\n");

  std::filesystem::remove(dir.path() / kCurrentLogFileName);
  refresh_report_context(&form, source);
  EXPECT_FALSE(form.log) << "an earlier tail gives way to none";

  refresh_report_context(nullptr, source);  // gathered and dropped
}

}  // namespace
}  // namespace tvl::feedback
