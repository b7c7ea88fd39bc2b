// A recording stand-in for the native file dialog: installed for the length of a scope, it
// records every dialog the code under test would have shown and answers each with `answer`,
// so tests never open a real dialog.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/kit/windows/file_dialog.h"

namespace tvl::testkit {

class FakeNativeDialog {
 public:
  FakeNativeDialog();
  ~FakeNativeDialog();
  FakeNativeDialog(const FakeNativeDialog&) = delete;
  FakeNativeDialog& operator=(const FakeNativeDialog&) = delete;

  struct Call {
    platform::DialogKind kind;
    platform::DialogDescription description;
  };
  std::vector<Call> calls;
  // What every dialog returns; none plays a cancelled dialog.
  std::optional<std::vector<std::filesystem::path>> answer;

 private:
  app::windows::NativeDialogRunner replaced_;
};

}  // namespace tvl::testkit
