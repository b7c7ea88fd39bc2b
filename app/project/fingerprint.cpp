// The unsaved-change fingerprint: SipHash-1-3 over one byte stream of the project's items, each
// map fed as a sorted copy so that insertion order never counts.
#include "app/project/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/slider_sets.h"
#include "core/base/text.h"

namespace tvl::app {

// Detects unsaved changes by hashing the project's state and comparing the result with a stored
// baseline. project_fingerprint feeds edits, ticks, output choices and group settings into a
// SipHasher, which gathers small items in a buffer before handing them to OpenSSL.
// settle_saved_fingerprint takes the first baseline once loading has settled, has_unsaved_changes
// compares against it, and guard_close uses that answer to stop a window close. The order and
// encoding of the items are part of the result, so changing either changes the fingerprint of an
// unchanged project.
std::string_view unsaved_reason_text(UnsavedReason reason) {
  switch (reason) {
    case UnsavedReason::Open: return "opening another project";
    case UnsavedReason::New: return "starting a new project";
    case UnsavedReason::InstallUpdate: return "installing the update";
    case UnsavedReason::Close: break;
  }
  return "closing";
}

}  // namespace tvl::app

namespace tvl::app::project {

namespace {

// The MAC algorithm is fetched once; contexts are made from it per fingerprint.
EVP_MAC* siphash_mac() {
  // A function-local static is initialised once, even with several threads. A failed fetch stays
  // null, so later calls throw as well.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (!mac) throw std::runtime_error("OpenSSL has no SIPHASH MAC");
  return mac;
}

void put_le64(SipHasher& hasher, uint64_t value) {
  unsigned char bytes[8];
  // Shifting fixes the byte order whatever the host's: 0x0102 becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  hasher.bytes(bytes, sizeof bytes);
}

}  // namespace

SipHasher::SipHasher(unsigned compression_rounds, unsigned finalization_rounds, const Key& key)
    : context_(EVP_MAC_CTX_new(siphash_mac())) {
  if (!context_) throw std::runtime_error("could not create a SIPHASH context");
  size_t size = 8;
  // The parameters hold the addresses of size and of the two round counts, so these must stay
  // alive until EVP_MAC_init has read them.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(context_, key.data(), key.size(), params) != 1) {
    // A destructor does not run when its constructor throws, so the context is freed here.
    EVP_MAC_CTX_free(context_);
    throw std::runtime_error("could not start SIPHASH");
  }
}

SipHasher::~SipHasher() { EVP_MAC_CTX_free(context_); }

void SipHasher::flush() {
  if (used_ != 0) EVP_MAC_update(context_, buffer_.data(), used_);
  used_ = 0;
}

void SipHasher::bytes(const void* data, size_t size) {
  // With 4090 bytes gathered, 6 more still fit exactly, while 7 flush the buffer first and then
  // start it anew. Flushing before the direct update below keeps the stream in order.
  if (size > buffer_.size() - used_) {
    flush();
    if (size >= buffer_.size()) {
      EVP_MAC_update(context_, static_cast<const unsigned char*>(data), size);
      return;
    }
  }
  // An empty string_view may carry a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (size != 0) std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
}

void SipHasher::text(std::string_view value) {
  bytes(value.data(), value.size());
  // 0xFF never occurs in UTF-8, so the end mark keeps "ab", "c" apart from "a", "bc".
  const unsigned char end = 0xFF;
  bytes(&end, 1);
}

void SipHasher::count(uint64_t value) { put_le64(*this, value); }

void SipHasher::flag(bool value) {
  const unsigned char byte = value ? 1 : 0;
  bytes(&byte, 1);
}

void SipHasher::value(float value) {
  // Hashes the exact bits: 1.0 is 0x3F800000 and goes in as 00 00 80 3F. 0.0 and -0.0 compare
  // equal but hash differently.
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  unsigned char le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<unsigned char>(bits >> (8 * i));
  bytes(le, sizeof le);
}

uint64_t SipHasher::finish() {
  flush();
  unsigned char out[8] = {};
  size_t written = 0;
  if (EVP_MAC_final(context_, out, &written, sizeof out) != 1 || written != 8) {
    throw std::runtime_error("could not finish SIPHASH");
  }
  uint64_t result = 0;
  // Runs from the last byte down, so out[0] ends up as the lowest eight bits.
  for (int i = 7; i >= 0; --i) result = (result << 8) | out[i];
  return result;
}

ProjectOutput current_project_output(const App& app) {
  return ProjectOutput{
      .mod_name = app.build.mod_name,
      .layout = app.build.mod_layout == red4::ModLayout::Redmod ? "redmod" : "archive",
      .tab = app.build.output_tab == OutputTab::Export ? "export" : "deploy",
      .unique_v_rig = app.build.unique_v_rig,
  };
}

void hash_group_settings(const GroupSettings& settings, SipHasher& hasher) {
  hasher.flag(settings.wardrobe.refit);
  hasher.count(static_cast<uint64_t>(settings.wardrobe.fit));
  // Both debug texts go in as one item with a single end mark, so a change in how either is worded
  // changes the fingerprint too.
  hasher.text(refit_params_debug_text(settings.wardrobe.params) + " " + group_physics_debug_text(settings.physics));
}

uint64_t project_fingerprint(const App& app) {
  SipHasher hasher;

  // modified bodies: the kept edits of the others, then the loaded body when it is moved
  struct Modified {
    std::string_view path;
    std::vector<std::pair<std::string, float>> values;
  };
  std::vector<bodies::OtherBodyEdits> others = bodies::other_bodies_for_project(app);
  std::map<std::string_view, Modified> modified;
  // The map holds views into the strings of `others`, so the entries are taken by reference and
  // the vector must outlive the map. Only the values are moved out.
  for (bodies::OtherBodyEdits& entry : others) modified[entry.key] = {entry.config_path, std::move(entry.values)};
  // Declared outside the block because the map keeps views of both strings until the hashing loop
  // is done.
  std::string loaded_key;
  std::string loaded_path;
  if (app.shaping.loaded && app.shaping.selected_slider_set && bodies::body_has_moved_sliders(app)) {
    loaded_key = body_key(app.shaping.loaded->entry);
    loaded_path = decode_utf8_lossy(app.shaping.slider_sets[*app.shaping.selected_slider_set].path.string());
    std::vector<std::pair<std::string, float>> values(app.shaping.slider_values.begin(), app.shaping.slider_values.end());
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Replaces an entry of the same key, so the live slider values win over kept ones and a body
    // is counted once.
    modified[loaded_key] = {loaded_path, std::move(values)};
  }
  // The counts mark where each list ends, so items cannot slide from one list into the next and
  // give the same stream.
  hasher.count(modified.size());
  for (const auto& [key, body] : modified) {
    hasher.text(key);
    hasher.text(body.path);
    hasher.count(body.values.size());
    for (const auto& [id, value] : body.values) {
      hasher.text(id);
      hasher.value(value);
    }
  }

  // build ticks
  std::vector<std::pair<std::string_view, bool>> ticks(app.body_list.include_map.begin(), app.body_list.include_map.end());
  std::sort(ticks.begin(), ticks.end());
  hasher.count(ticks.size());
  for (const auto& [key, ticked] : ticks) {
    hasher.text(key);
    hasher.flag(ticked);
  }

  // output choices; the tab does not count
  const ProjectOutput output = current_project_output(app);
  hasher.text(output.mod_name);
  hasher.text(output.layout);
  hasher.flag(output.unique_v_rig);

  // body groups by id, without a count
  for (const auto& [id, settings] : bodies::project_body_group_settings(app)) {
    hasher.text(id);
    hash_group_settings(settings, hasher);
  }

  // garment ticks count through the wardrobe's generation
  hasher.count(app.wardrobe.tick_generation);
  return hasher.finish();
}

bool has_unsaved_changes(const App& app) {
  // Without a baseline nothing counts as changed and no hash is computed. With one, each call
  // hashes the whole state again.
  return app.project.saved_fingerprint && *app.project.saved_fingerprint != project_fingerprint(app);
}

void settle_saved_fingerprint(App& app) {
  // An existing baseline is never replaced here. Waiting for pending work and running tasks keeps
  // a half-loaded state from becoming the reference.
  if (app.project.saved_fingerprint || app.project.pending || app.tasks.busy || !app.shaping.loaded || !app.shaping.morph) return;
  app.project.saved_fingerprint = project_fingerprint(app);
}

void guard_close(App& app, bool close_requested) {
  // The cheap tests come first, so a frame without a close request does no hashing.
  if (!close_requested || app.project.close_confirmed || !has_unsaved_changes(app)) return;
  if (app.main_window.ctx) app.main_window.ctx->cancel_close();
  app.project.held_action = UnsavedReason::Close;
}

}  // namespace tvl::app::project
