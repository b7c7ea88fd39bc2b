// Slider sets and shaped positions: loading the set files, fitting the selected set to the
// loaded body and the cached evaluation of its shape.
#include "app/bodies/slider_sets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "app/bodies/body_values.h"
#include "app/preview/body_upload.h"
#include "app/settings/user_folders.h"
#include "app/status.h"
#include "core/base/text.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "core/morph/compile.h"
#include "platform/executable.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/game/depot_path.h"

namespace tvl::app::bodies {

namespace {

namespace fs = std::filesystem;

// A slider counts as moved when it is further than this from its default.
constexpr float kMovedTolerance = 1e-6f;

// 64-bit FNV-1a over one value entry, finished with the SplitMix64 mixer so that nearby
// values spread over all bits before they are summed.
uint64_t value_entry_hash(std::string_view id, float value) {
  constexpr uint64_t kOffset = 0xcbf29ce484222325ull;
  constexpr uint64_t kPrime = 0x100000001b3ull;
  uint64_t hash = kOffset;
  const auto feed = [&](uint8_t byte) {
    hash ^= byte;
    hash *= kPrime;
  };
  for (const char c : id) feed(static_cast<uint8_t>(c));
  feed(0xFF);  // ends the id, so "ab"+x and "a"+"b..." cannot collide by shifting
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) feed(static_cast<uint8_t>(bits >> shift));
  hash += 0x9e3779b97f4a7c15ull;
  hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ull;
  hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebull;
  return hash ^ (hash >> 31);
}

// True when the extension is ".corvs" in any letter case.
bool has_slider_set_extension(const fs::path& path) {
  return ascii_lower(path.extension().string()) == ".corvs";
}

// The kept files of one folder in path order; nothing when it cannot be listed.
std::vector<fs::path> slider_set_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return files;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (has_slider_set_extension(path)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The base positions of the loaded body's parts.
morph::MorphedPositions base_positions(const LoadedBody& body) {
  morph::MorphedPositions positions;
  positions.reserve(body.parts.size());
  for (const morph::Submesh& part : body.parts) positions.push_back(part.positions);
  return positions;
}

// Releases the cache's borrow when the computation ends, thrown or not.
struct CacheBorrow {
  explicit CacheBorrow(ShapedCache& cache) : cache_(cache) {
    if (cache_.borrowed) throw std::logic_error("the shaped-positions cache was used from inside its own computation");
    cache_.borrowed = true;
  }
  ~CacheBorrow() { cache_.borrowed = false; }
  CacheBorrow(const CacheBorrow&) = delete;
  CacheBorrow& operator=(const CacheBorrow&) = delete;

 private:
  ShapedCache& cache_;
};

}  // namespace

uint64_t slider_values_key(const morph::SliderValues& values) {
  uint64_t key = values.size();
  for (const auto& [id, value] : values) key += value_entry_hash(id, value);
  return key;
}

std::vector<fs::path> slider_set_folders() {
  std::vector<fs::path> folders;
  // Made absolute at once, so the paths kept in stored edits and projects still resolve when
  // the program later runs from another folder.
  std::error_code error;
  const fs::path working = fs::current_path(error);
  folders.push_back(error ? fs::path("configs") : working / "configs");
  if (const auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    folders.push_back(exe->parent_path() / "configs");
  }
  // The user's own sets: the folder Import Sliders copies into.
  if (const auto user = settings::per_user_folders()) folders.push_back(user->config / "configs");
  return folders;
}

void load_slider_sets_from(App& app, const std::vector<fs::path>& folders) {
  app.slider_sets.clear();
  app.slider_set_errors.clear();
  std::set<fs::path> handled;
  for (const fs::path& folder : folders) {
    for (const fs::path& path : slider_set_files(folder)) {
      std::error_code error;
      fs::path identity = fs::canonical(path, error);
      if (error) identity = path;
      if (!handled.insert(identity).second) continue;
      auto loaded = config::load_slider_set(path);
      if (loaded) {
        app.slider_sets.push_back(std::move(*loaded));
      } else {
        app.slider_set_errors.push_back(config::fmt_config_error(loaded.error()));
      }
    }
  }
}

void load_slider_sets(App& app) { load_slider_sets_from(app, slider_set_folders()); }

std::vector<size_t> slider_sets_for_body(const App& app) {
  std::vector<size_t> found;
  if (!app.loaded) return found;
  const std::string depot_path = red4::normalize_depot_path(app.loaded->entry.depot_path);
  for (size_t i = 0; i < app.slider_sets.size(); ++i) {
    if (config::find_profile_for_depot_path(app.slider_sets[i], depot_path)) found.push_back(i);
  }
  return found;
}

void prepare_slider_set(App& app) {
  app.morph.reset();
  ++app.shape_generation;
  app.slider_values.clear();
  if (!app.loaded) return;
  const LoadedBody& body = *app.loaded;

  if (app.selected_slider_set && *app.selected_slider_set < app.slider_sets.size()) {
    const config::SliderConfig& set = app.slider_sets[*app.selected_slider_set];
    const std::string depot_path = red4::normalize_depot_path(body.entry.depot_path);
    const std::optional<size_t> profile = config::find_profile_for_depot_path(set, depot_path);
    if (!profile) {
      app.status = status_error(fmt::format("{} has no profile for {}", set.config.name, body.entry.label));
    } else {
      app.profile_index = *profile;
      // joined arms widen the profile over the arm parts; a body alone drops what lies beyond it
      const config::SliderConfig fitted =
          body.walk_arms ? red4::extend_morph_set_with_arms(set, *profile, body.walk_arms->join)
                         : red4::trim_morph_set_to_submeshes(set, *profile, static_cast<uint32_t>(body.parts.size()));
      const config::Profile& fitted_profile = fitted.profile[*profile];
      app.unavailable_sliders.clear();
      for (const config::Slider& slider : set.profile[*profile].slider) {
        const bool kept = std::any_of(fitted_profile.slider.begin(), fitted_profile.slider.end(),
                                      [&](const config::Slider& s) { return s.id == slider.id; });
        if (!kept) app.unavailable_sliders.push_back(slider.id);
      }
      auto compiled = body.entry.imported ? morph::compile_morph_for_other_mesh(fitted, *profile, body.parts)
                                          : morph::compile_morph_for_authored_mesh(fitted, *profile, body.parts);
      if (!compiled) {
        app.status = status_error(fmt::format("Config does not fit this body: {}", config::fmt_config_error(compiled.error())));
      } else {
        for (const config::Slider& slider : fitted_profile.slider) {
          app.slider_values[slider.id] = slider.default_value;
        }
        app.morph = std::move(*compiled);
        ++app.shape_generation;
      }
    }
  }

  app.garment_refit_pending = true;
  preview::refresh_preview_mesh(app);
  if (app.ctx) app.ctx->request_repaint();
}

const config::Profile* active_profile(const App& app) {
  if (!app.morph || !app.selected_slider_set || *app.selected_slider_set >= app.slider_sets.size()) return nullptr;
  const config::SliderConfig& set = app.slider_sets[*app.selected_slider_set];
  if (app.profile_index >= set.profile.size()) return nullptr;
  return &set.profile[app.profile_index];
}

bool body_has_moved_sliders(const App& app) {
  const config::Profile* profile = active_profile(app);
  if (!profile) return false;
  for (const config::Slider& slider : profile->slider) {
    const auto found = app.slider_values.find(slider.id);
    const float value = found == app.slider_values.end() ? slider.default_value : found->second;
    if (std::fabs(value - slider.default_value) > kMovedTolerance) return true;
  }
  return false;
}

std::optional<SharedPositions> shaped_positions(App& app) {
  if (!app.loaded) return std::nullopt;
  const uint64_t key = app.morph ? slider_values_key(app.slider_values) : kNoModelValuesKey;
  ShapedCache& cache = app.shaped_cache;
  CacheBorrow borrow(cache);
  if (cache.positions && cache.values_key == key && cache.generation == app.shape_generation) return cache.positions;
  cache.positions.reset();
  cache.positions = std::make_shared<const morph::MorphedPositions>(
      app.morph ? morph::evaluate_morph(*app.morph, app.slider_values) : base_positions(*app.loaded));
  cache.generation = app.shape_generation;
  cache.values_key = key;
  return cache.positions;
}

void refresh_preview_and_repaint(App& app) {
  app.garment_refit_pending = true;
  preview::refresh_preview_mesh(app);
  if (app.ctx) app.ctx->request_repaint();
}

}  // namespace tvl::app::bodies
