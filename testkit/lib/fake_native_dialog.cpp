// The recording native dialog.
#include "testkit/lib/fake_native_dialog.h"

namespace tvl::testkit {

// Installs a dialog runner that logs each request and returns `answer`; it captures `this`, so
// destruction puts the earlier runner back.
FakeNativeDialog::FakeNativeDialog() {
  replaced_ = app::windows::set_native_dialog_runner(
      [this](platform::DialogKind kind, const platform::DialogDescription& description) {
        calls.push_back({kind, description});
        return answer;
      });
}

FakeNativeDialog::~FakeNativeDialog() { app::windows::set_native_dialog_runner(std::move(replaced_)); }

}  // namespace tvl::testkit
