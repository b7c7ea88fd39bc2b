#include "red4/build/stage_routines.h"

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "red4/game/depot_path.h"

namespace tvl::red4 {

namespace {

// The wrapped callback and the lock that makes its calls one at a time.
struct LockedStatus {
  std::mutex lock;
  StatusFn status;
};

// Progress is reported every this many finished garments, and at the last.
constexpr std::size_t kRefitProgressStep = 10;

}  // namespace

RefitProgress report_refit_progress(StatusFn status) {
  // Shared, so the callback stays copyable (std::function) while every copy uses one lock.
  auto locked = std::make_shared<LockedStatus>();
  locked->status = std::move(status);
  return [locked](std::size_t done, std::size_t total) {
    if (done % kRefitProgressStep != 0 && done != total) return;
    const std::string text = fmt::format(fmt::runtime(kRefittingGarmentsProgressText), done, total);
    const std::lock_guard<std::mutex> guard(locked->lock);
    send_status(locked->status, text);
  };
}

NippleEffects nipple_effects_for_path(const NippleAmounts& map, std::string_view depot_path) {
  const auto found = map.find(normalize_depot_path(depot_path));
  return found == map.end() ? NippleEffects{} : found->second;
}

std::optional<std::size_t> find_companion_mod_mesh(std::span<const BuildMesh> meshes, const CompanionMesh& companion) {
  const std::string wanted = normalize_depot_path(companion_mesh_depot_path(companion));
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (normalize_depot_path(meshes[i].depot_path) == wanted) return i;
  }
  return std::nullopt;
}

Red4Result<GlbMesh> read_mod_mesh_glb(const GlbSource& glb) {
  if (const auto* bytes = std::get_if<GlbSource::Bytes>(&glb.data)) return read_glb_mesh(bytes->bytes);
  Red4Result<std::vector<std::uint8_t>> bytes = read_glb_source(glb);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return read_glb_mesh(*bytes);
}

}  // namespace tvl::red4
