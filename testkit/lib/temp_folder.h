// A private temporary folder for one test: made fresh under the system's temporary folder and
// removed with everything in it at the end of its scope.
#pragma once

#include <filesystem>
#include <string_view>

namespace tvl::testkit {

class TempFolder {
 public:
  // Makes `<temp>/<prefix>-XXXXXX` (mode 0700); throws std::system_error when it cannot.
  explicit TempFolder(std::string_view prefix = "corvane-test");
  // Removes the folder, first giving its owner back the rights a test may have taken away.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `child` inside the folder.
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }
  // Writes `bytes` to `relative` (parent folders created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tvl::testkit
