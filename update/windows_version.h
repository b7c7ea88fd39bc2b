// The Windows version text a feedback report names ("Windows 11 Pro 23H2 (build 22631.31)"),
// read from what "reg query HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion" prints. Pure
// text work: the caller runs the query where there is a registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvl::update {

// The value of `name` in a registry query's output: the first line whose first word is exactly
// `name` and that has words after its second (the type, such as REG_SZ); those words joined by
// single spaces. Lines split at line feeds, a carriage return before one dropped.
std::optional<std::string> reg_query_value(std::string_view output, std::string_view name);

// ProductName, then " DisplayVersion" when present, then " (build B.R)" or " (build B)" when a
// build (CurrentBuild, else CurrentBuildNumber) is given; R is UBR ("0x" hex) in decimal. A build
// of 22000 or more turns "Windows 10" into "Windows 11". Nothing without a ProductName.
std::optional<std::string> windows_version_from_reg(std::string_view output);

}  // namespace tvl::update
