// The Windows version text from a registry query's output.
#include "update/windows_version.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "feedback/log_tail.h"

namespace tvl::update {
namespace {

// A query output in the layout "reg query" prints.
std::string reg_output(std::initializer_list<std::pair<const char*, const char*>> values) {
  // The blank line and the key line come first as in real output, so a reader has to pass over
  // lines that hold no value.
  std::string out = "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n";
  // The type and the data are one string, so a case can give a type without any data.
  for (const auto& [name, typed_value] : values) out += fmt::format("    {}    {}\r\n", name, typed_value);
  return out + "\r\n";
}

TEST(FindRegValue, TakesTheWordsAfterTheTypeOfTheFirstLineNamingTheValue) {
  // Mixes line endings, tabs and runs of spaces; the words found are joined by single spaces. The
  // second line has the name inside its data, where it must not match.
  const std::string output = "    ProductName    REG_SZ    Windows   10\tPro\r\n"
                             "    Other    REG_SZ    says ProductName REG_SZ x\n"
                             "    EditionID    REG_SZ\n"
                             "    EditionID    REG_SZ    Professional\n";
  EXPECT_EQ(reg_query_value(output, "ProductName"), "Windows 10 Pro");
  EXPECT_EQ(reg_query_value(output, "EditionID"), "Professional") << "a line without value words is passed over";
  // Names are matched with their exact letter case.
  EXPECT_EQ(reg_query_value(output, "productname"), std::nullopt);
  // The type column is not mistaken for a name.
  EXPECT_EQ(reg_query_value(output, "REG_SZ"), std::nullopt);
  EXPECT_EQ(reg_query_value("", "ProductName"), std::nullopt);
}

// A product name is required; without one there is no text at all. The display version, build and
// revision are added when usable.
TEST(WindowsVersionFromReg, BuildsTheTextFromTheValuesThatAreThere) {
  // Windows 11 still calls itself Windows 10 in ProductName, so the build decides: 21999 keeps the
  // name and 22000 changes it to 11. CurrentBuildNumber is used only when CurrentBuild is absent.
  // A build that is no number, is negative or is 4294967296 (2^32) leaves the name alone but is
  // still printed as it stands, while +22000 counts as 22000.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Pro"}, {"DisplayVersion", "REG_SZ    23H2"},
                   {"CurrentBuild", "REG_SZ    22631"}, {"UBR", "REG_DWORD    0x1f"}}),
       "Windows 11 Pro 23H2 (build 22631.31)"},
      {reg_output({{"CurrentBuild", "REG_SZ    22631"}}), std::nullopt},
      {reg_output({{"ProductName", "REG_SZ"}, {"CurrentBuild", "REG_SZ    22631"}}), std::nullopt},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}}), "Windows 10 Home"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    21999"}}),
       "Windows 10 Home (build 21999)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    22000"}}),
       "Windows 11 Home (build 22000)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuildNumber", "REG_SZ    22000"},
                   {"UBR", "REG_DWORD    0x0"}}),
       "Windows 11 Home (build 22000.0)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    19045"},
                   {"CurrentBuildNumber", "REG_SZ    22000"}}),
       "Windows 10 Home (build 19045)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    2200a"}}),
       "Windows 10 Home (build 2200a)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    -22000"}}),
       "Windows 10 Home (build -22000)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    4294967296"}}),
       "Windows 10 Home (build 4294967296)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    +22000"}}),
       "Windows 11 Home (build +22000)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    19045"},
                   {"UBR", "REG_DWORD    31"}}),
       "Windows 10 Home (build 19045)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    19045"},
                   {"UBR", "REG_DWORD    0x"}}),
       "Windows 10 Home (build 19045)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    19045"},
                   {"UBR", "REG_DWORD    0xzz"}}),
       "Windows 10 Home (build 19045)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"CurrentBuild", "REG_SZ    19045"},
                   {"UBR", "REG_DWORD    0X1F"}}),
       "Windows 10 Home (build 19045)"},
      {reg_output({{"ProductName", "REG_SZ    Windows 10 Home"}, {"UBR", "REG_DWORD    0x1f"}}), "Windows 10 Home"},
      {reg_output({{"ProductName", "REG_SZ    Windows \t 10   Home"}, {"DisplayVersion", "REG_SZ    22H2"}}),
       "Windows 10 Home 22H2"},
  };
  // The revision UBR is read as hex after a lower-case 0x, so 0x1f gives .31 and 0x0 gives .0. In
  // any other form it is left out and the build stays, and without a build it is not shown either.
  for (const auto& [output, text] : cases) EXPECT_EQ(windows_version_from_reg(output), text) << output;
}

}  // namespace
}  // namespace tvl::update
