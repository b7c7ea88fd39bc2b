// The offline user guide and the hand-over of a target to the desktop.
#include "app/kit/settings/guide.h"

#include <fmt/format.h>

#include <utility>

#include "app/base/app.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status_row.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/fonts.h"
#include "platform/shell.h"

// The page's bytes are defined elsewhere at global scope, so these declarations must stay outside
// the namespace. The array has no bound here, which is why its length comes as a separate
// variable.
extern const unsigned char tvl_app_user_guide_html[];
extern const unsigned long tvl_app_user_guide_html_size;

namespace tvl::app::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionPlaceholder = "{{VERSION}}";

// Views the bytes without copying them, so the result is valid only as long as they are.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The page with every line ending in CR LF (a CR LF already there stays one) and the version
// in place of each placeholder.
std::string guide_page_text(std::string_view page, std::string_view version) {
  std::string text;
  // Leaves room for the added CRs, for example 66,000 bytes for a page of 64,000. It is only an
  // estimate; the string still grows when more is needed.
  text.reserve(page.size() + page.size() / 32);
  for (size_t i = 0; i < page.size(); ++i) {
    // Near the end of the page substr returns a shorter piece, which simply compares unequal.
    if (page.substr(i, kVersionPlaceholder.size()) == kVersionPlaceholder) {
      text += version;
      // One less than the placeholder's length, since the loop adds the last step: found at 100,
      // its 11 characters move `i` to 110 and the next pass reads 111.
      i += kVersionPlaceholder.size() - 1;
    } else if (page[i] == '\n' && (i == 0 || page[i - 1] != '\r')) {
      // The check looks back in `page`, not in `text`, so "a\nb\r\n" becomes "a\r\nb\r\n" with no
      // CR doubled. A CR without a line feed is copied unchanged.
      text += "\r\n";
    } else {
      text += page[i];
    }
  }
  return text;
}

std::expected<void, std::string> write_guide_file(const fs::path& path, std::string_view bytes) {
  return write_file_atomically(path, bytes, "tmp");
}

}  // namespace

std::string_view user_guide_page() {
  return {reinterpret_cast<const char*>(tvl_app_user_guide_html), tvl_app_user_guide_html_size};
}

std::string user_guide_version() {
  std::string_view version = kVersionLabel;
  while (version.starts_with('v')) version.remove_prefix(1);
  return std::string(version);
}

fs::path docs_folder() { return local_data_subfolder("docs"); }

std::expected<fs::path, std::string> write_user_guide(const fs::path& folder) {
  const fs::path fonts = folder / "fonts";
  if (auto created = create_user_folder(fonts); !created) return std::unexpected(std::move(created.error()));
  const std::pair<const char*, std::span<const uint8_t>> font_files[] = {
      {"Rajdhani-Medium.ttf", gui::embedded_rajdhani_medium()},
      {"Rajdhani-Bold.ttf", gui::embedded_rajdhani_bold()},
      {"ShareTechMono-Regular.ttf", gui::embedded_share_tech_mono()},
  };
  // The fonts go first and the page last, so a font that cannot be written leaves an earlier
  // index.html untouched. Fonts written before the failure stay in place.
  for (const auto& [name, bytes] : font_files)
    if (auto written = write_guide_file(fonts / name, as_text(bytes)); !written)
      return std::unexpected(std::move(written.error()));
  const fs::path page = folder / "index.html";
  if (auto written = write_guide_file(page, guide_page_text(user_guide_page(), user_guide_version())); !written)
    return std::unexpected(std::move(written.error()));
  return page;
}

Outcome open_documentation() {
  // The guide is written anew on each opening, so the page shown carries the version of the
  // running program.
  auto written = write_user_guide(docs_folder());
  if (!written) return status_error(fmt::format("Could not open the documentation: {}", written.error()));
  const std::string page = decode_utf8_lossy(written->native());
  if (auto started = platform::open_with_default_app(page); !started) {
    const std::string why = platform::opener_error_text(started.error());
    TVL_WARN(kHelpLogTarget, "could not open {}: {}", page, why);
    // By now the guide is on disk, so the message adds its path and the user can open it by hand.
    return status_error(fmt::format("Could not open the documentation: {}. The guide is at {}", why, page));
  }
  return std::nullopt;
}

void open_user_guide(App& app) { show_outcome(app, open_documentation()); }

void open_in_explorer(std::string_view target) {
  if (auto started = platform::open_with_default_app(target); !started)
    TVL_WARN(kHelpLogTarget, "could not open {}: {}", target, platform::opener_error_text(started.error()));
}

}  // namespace tvl::app::settings
