// Unsaved-change detection: a 64-bit SipHash-1-3 fingerprint over the parts of the App a
// project file keeps, the baseline taken when the project last counted as saved, the close
// guard of the main window and the action held behind the unsaved-changes prompt.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string_view>

#include "app/model/project/fingerprint.h"
#include "app/model/project/project.h"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace tvl::app {

struct App;

// The words the prompt uses for the reason: "closing", "opening another project", ...
std::string_view unsaved_reason_text(UnsavedReason reason);

}  // namespace tvl::app

namespace tvl::app::project {

// A streaming SipHash with an 8-byte result (OpenSSL's SIPHASH MAC). The fingerprint uses the
// all-zero key, 1 compression and 3 finalisation rounds; the published test vectors use the
// key 00..0f and 2 and 4 rounds.
class SipHasher {
 public:
  using Key = std::array<unsigned char, 16>;
  explicit SipHasher(unsigned compression_rounds = 1, unsigned finalization_rounds = 3, const Key& key = Key{});
  ~SipHasher();
  SipHasher(const SipHasher&) = delete;
  SipHasher& operator=(const SipHasher&) = delete;

  // Appends raw bytes to the stream; words run across calls.
  void bytes(const void* data, size_t size);
  // A text: its bytes, then 0xFF.
  void text(std::string_view value);
  // A count or enumeration ordinal: 8 bytes little-endian.
  void count(uint64_t value);
  // A flag: one byte 0 or 1.
  void flag(bool value);
  // A slider value: its f32 bit pattern, 4 bytes little-endian.
  void value(float value);
  // The 8 result bytes read little-endian; the hasher is spent afterwards.
  uint64_t finish();

 private:
  // Hands the buffered bytes to the MAC.
  void flush();

  EVP_MAC_CTX* context_ = nullptr;
  // Items are a few bytes each; one MAC update per item costs more than hashing them, so
  // they are gathered here first. The stream is the same either way.
  std::array<unsigned char, 4096> buffer_;
  size_t used_ = 0;
};

// The Build pane's output choices as a project stores them.
ProjectOutput current_project_output(const App& app);

// Feeds one group's refit flag, fit and the debug texts of its refit parameters and physics.
void hash_group_settings(const GroupSettings& settings, SipHasher& hasher);

// The fingerprint of the project state: kept edits, ticks, output choices, group settings and
// the wardrobe's tick generation. Independent of the maps' internal order.
uint64_t project_fingerprint(const App& app);

// True when a baseline exists and the current fingerprint differs from it.
bool has_unsaved_changes(const App& app);

// Takes the baseline when none exists, nothing is pending or running and a body is loaded
// with its slider set compiled.
void settle_saved_fingerprint(App& app);

// With a close request of the main window this frame, unconfirmed closing and unsaved
// changes: cancels the close and holds Close.
void guard_close(App& app, bool close_requested);

}  // namespace tvl::app::project
