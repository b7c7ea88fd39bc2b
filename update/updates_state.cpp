/*
 * Builds the JSON picture of the update state from a state and settings that it only reads. The
 * last result and the download each become a nested object tagged with its alternative ("kind" or
 * "state"), and the top-level function places them among the settings and the manifest address.
 * Nothing is cached, so a change shows on the next call.
 */
#include "update/updates_state.h"

#include "core/base/text.h"
#include "net/endpoints.h"

namespace tvl::update {

namespace {

// Takes the settings because "skipped" is worked out here and not stored with the result: choosing
// another version to skip changes the answer without a new check.
Json result_json(const UpdateCheckResult& result, const UpdateSettings& settings) {
  Json out = Json::object();
  if (std::holds_alternative<UpdateCheckResult::NotConfigured>(result.value)) {
    out["kind"] = "not_configured";
  } else if (std::holds_alternative<UpdateCheckResult::UpToDate>(result.value)) {
    out["kind"] = "up_to_date";
  } else if (const auto* available = std::get_if<UpdateCheckResult::Available>(&result.value)) {
    const Manifest& manifest = available->manifest;
    out["kind"] = "available";
    out["version"] = manifest.version;
    out["published"] = manifest.published;
    out["notes"] = manifest.notes;
    out["url"] = manifest.url;
    out["size"] = manifest.size;
    out["sha256"] = manifest.sha256;
    out["required"] = available->required;
    // Byte for byte: no trimming, no case folding, no leading "v" dropped.
    out["skipped"] = settings.update_skip_version.has_value() && *settings.update_skip_version == manifest.version;
  } else {
    // The only alternative left. One added to the variant without a branch above would land here,
    // and std::get would throw.
    out["kind"] = "failed";
    out["error"] = std::get<UpdateCheckResult::Failed>(result.value).error;
  }
  return out;
}

Json download_json(const UpdateDownload& download) {
  Json out = Json::object();
  if (const auto* running = std::get_if<UpdateDownload::Running>(&download.value)) {
    out["state"] = "running";
    out["done"] = running->done;
    // An unknown total is written as null, which keeps it distinct from a total of 0 bytes.
    out["total"] = running->total ? Json(*running->total) : Json(nullptr);
  } else if (const auto* done = std::get_if<UpdateDownload::Done>(&download.value)) {
    out["state"] = "done";
    // A file path need not be valid UTF-8 but JSON text must be, so the reported path can differ
    // from the name on disk.
    out["path"] = decode_utf8_lossy(done->path.native());
  } else {
    out["state"] = "failed";
    out["error"] = std::get<UpdateDownload::Failed>(download.value).error;
  }
  return out;
}

}  // namespace

Json updates_state_json(const UpdatesState& state, const UpdateSettings& settings) {
  Json result = state.last_result ? result_json(*state.last_result, settings) : Json(nullptr);

  Json out = Json::object();
  out["current_version"] = std::string(net::kProgramVersion);
  out["configured"] = net::updates_enabled_for(net::update_manifest_url());
  out["manifest_url"] = net::update_manifest_url();
  out["check_on_start"] = settings.check_updates_on_start;
  // Comes from the settings, not from state.last_check: that one is a steady clock reading, which
  // has no calendar meaning and is worthless after a restart.
  out["last_check"] = settings.update_last_check ? Json(*settings.update_last_check) : Json(nullptr);
  out["skip_version"] = settings.update_skip_version ? Json(*settings.update_skip_version) : Json(nullptr);
  out["checking"] = state.checking;
  out["result"] = std::move(result);
  out["notice"] = state.notice;
  out["download"] = state.download ? download_json(*state.download) : Json(nullptr);
  out["installing"] = state.installing;
  return out;
}

}  // namespace tvl::update
