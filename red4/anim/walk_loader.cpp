// Walk animation loading: rig choice, cached export, reading and anchoring.
#include "red4/anim/walk_loader.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "red4/anim/pose.h"
#include "red4/game/depot_path.h"
#include "red4/glb/container.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Picks a walk for a body in two steps: its depot path selects a rig, and the rig selects an
// ordered list of candidates. Each candidate runs through export or cache lookup, reading, a
// duration check and root-motion anchoring, and the first to pass every step is returned. Errors
// travel back as values, so a failed candidate costs a warning and the next one gets its turn. The
// only state kept between calls is the exported file on disk, which lets a later load skip
// extraction and export.
constexpr std::string_view kRootJoint = "Hips";

// The values index kWalkSources, so their order must match the rows there.
enum WalkRig : size_t { kWomanAverage = 0, kManAverage = 1, kManBig = 2 };

// The part after the last '\' (all of it when there is none).
std::string_view file_name_of(std::string_view depot_path) {
  const size_t slash = depot_path.rfind('\\');
  return slash == std::string_view::npos ? depot_path : depot_path.substr(slash + 1);
}

// The pieces between '_' and '.', empty ones included.
std::vector<std::string_view> file_name_tokens(std::string_view name) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  // Runs one step past the end so that the last piece is pushed too: "pwa_body.mesh" gives "pwa",
  // "body" and "mesh", and an empty name gives one empty piece.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '_' || name[i] == '.') {
      tokens.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

std::optional<WalkRig> walk_rig_for(std::string_view body_depot_path) {
  // The tokens are views into this string, so it has to stay alive as long as they are used.
  const std::string path = normalize_depot_path(body_depot_path);
  const std::vector<std::string_view> tokens = file_name_tokens(file_name_of(path));
  const auto has_token = [&](std::initializer_list<std::string_view> wanted) {
    for (std::string_view token : wanted)
      if (str_list_contains(tokens, token)) return true;
    return false;
  };
  const auto has_text = [&](std::string_view text) { return path.find(text) != std::string::npos; };
  // "woman_average" holds "man_average": the woman's rule goes first
  if (has_text("woman_average") || has_token({"pwa", "wa"})) return kWomanAverage;
  if (has_text("man_average") || has_token({"pma", "ma"})) return kManAverage;
  // Tokens are compared whole, so "wba" in a file name gets here without matching "wa" above. The
  // text tests search the folders as well as the file name.
  if (has_text("man_big") || has_text("man_massive") || has_text("man_fat") || has_token({"mb", "mba", "wba", "mm", "mf"}))
    return kManBig;
  return std::nullopt;
}

// One candidate loaded from its cached export.
Red4Result<WalkAnimation> load_walk_source(const PipelineContext& ctx, const WalkSource& source, const std::string& label,
                                           const StatusFn& status) {
  auto glb = extract_walk_glb(ctx, source.path, status);
  if (!glb) return std::unexpected(glb.error());
  auto bytes = read_glb_file(*glb);
  if (!bytes) return std::unexpected(bytes.error());
  auto animation = read_glb_animation(*bytes, source.animation);
  if (!animation) return std::unexpected(animation.error());
  // Written as a negation so that NaN is refused along with zero, the duration of an animation
  // without tracks.
  if (!(animation->duration > 0.0f)) return std::unexpected(Red4Error::format(fmt::format("{} is empty", label)));
  if (!anchor_root_motion(*animation, kRootJoint))
    return std::unexpected(Red4Error::format(fmt::format("{} has no Hips joint", label)));
  // The copied source holds only views; those from kWalkSources point at string literals and stay
  // valid.
  return WalkAnimation{std::move(*animation), source};
}


}  // namespace

std::vector<WalkSource> walk_sources_for_body(std::string_view body_depot_path) {
  const std::optional<WalkRig> rig = walk_rig_for(body_depot_path);
  if (!rig) return {};
  return {kWalkSources[*rig].begin(), kWalkSources[*rig].end()};
}

Red4Result<WalkAnimation> load_walk_animation(const PipelineContext& ctx, std::string_view body_depot_path,
                                              const StatusFn& status) {
  const std::vector<WalkSource> sources = walk_sources_for_body(body_depot_path);
  // Leaving here on an empty list guarantees that the loop runs at least once, which the
  // dereference of last_error at the end relies on.
  if (sources.empty())
    return std::unexpected(Red4Error::not_found(fmt::format("the game has no walk for {}", body_depot_path)));
  std::optional<Red4Error> last_error;
  for (const WalkSource& source : sources) {
    const std::string label = walk_source_label(source);
    auto walk = load_walk_source(ctx, source, label, status);
    if (walk) return walk;
    TVL_WARN(kAnimLogTarget, "walk {}: {}", label, walk.error().display());
    // The error is moved from only after the warning has used its text.
    last_error = std::move(walk.error());
  }
  return std::unexpected(std::move(*last_error));
}

Red4Result<fs::path> extract_walk_glb(const PipelineContext& ctx, std::string_view anims_depot_path,
                                      const StatusFn& status) {
  const fs::path local = depot_to_local_path(extract_folder(ctx), anims_depot_path);
  fs::path glb = local;
  // Appends to the whole file name instead of replacing the extension: "a.anims" becomes
  // "a.anims.glb".
  glb += ".glb";
  if (is_file(glb)) {
    if (cached_glb_is_valid(glb)) return glb;
    TVL_WARN(kAnimLogTarget, "cached {} is damaged; exporting again", display_path(glb));
    std::error_code ec;
    fs::remove(glb, ec);
    // A damaged file that can't be deleted ends the attempt; left in place, it could pass the
    // existence check after the export as the new result.
    if (ec) return std::unexpected(Red4Error::io(ec));
  }

  send_status(status, kExtractWalkStage);
  auto extracted = extract_game_file(ctx, anims_depot_path);
  if (!extracted) return std::unexpected(extracted.error());

  send_status(status, kExportWalkStage);
  const std::string name = fs::path(extracted->filename()).string() + ".glb";
  auto output = export_glb_into(ctx, *extracted, name, name, glb);
  if (!output) return std::unexpected(output.error());
  // A successful export call isn't taken as proof of a file; without one, the tool's output goes
  // into the error.
  if (is_file(glb)) return glb;
  return std::unexpected(no_glb_error(*output, anims_depot_path));
}

bool cached_glb_is_valid(const fs::path& path) {
  const auto header = read_glb_file_header(path);
  // A header that can't be read counts as invalid. The length test catches truncated files: a
  // header stating 5000 bytes in a 4096-byte file fails. Nothing past the header is examined.
  return header && header->magic && header->length == header->size;
}

Red4Error no_glb_error(std::string_view output, std::string_view anims_depot_path) {
  return Red4Error::tool("export",
                         fmt::format("no .glb was produced for {}\n{}", anims_depot_path, last_output_lines(output)));
}

std::string walk_source_label(const WalkSource& source) {
  return fmt::format("{} from {}", source.animation, file_name_of(source.path));
}

bool str_list_contains(std::span<const std::string_view> list, std::string_view text) {
  for (std::string_view entry : list)
    if (entry == text) return true;
  return false;
}

}  // namespace tvl::red4
