// The Export Body job: its refusals in the order they are tested, the immediate glTF write, the
// job copied out of the App, the worker and its result.
//
// [SECTION] Starting
// [SECTION] The worker
// [SECTION] The result
#include "app/build/export_job.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/build/export_choices.h"
#include "app/build/job.h"
#include "app/kit/settings/user_folders.h"
#include "app/build/build_result.h"
#include "app/build/build_task.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/build/shaping.h"
#include "red4/build/wardrobe_stage.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/glb/geometry.h"
#include "red4/pipeline/body_export.h"
#include "red4/pipeline/mesh.h"

namespace tvl::app::build {

namespace {

namespace fs = std::filesystem;

// The temporary extension of a glTF written here.
constexpr std::string_view kGlbTemporary = "glb.tmp";

// Writes a glTF binary of an export through a temporary, creating its folder first as the
// .mesh export does (a destination in a folder that does not exist yet is an ordinary choice).
std::expected<void, std::string> write_export_glb(const fs::path& path, std::string_view bytes) {
  // A bare file name has an empty parent path, so there is no folder to create and the step is
  // left out. A folder that already exists leaves `ec` clear, so exporting into it again passes.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("could not create {}: {}", red4::display_path(path.parent_path()),
                                               io_error_text(ec)));
  }
  return write_file_atomically(path, bytes, kGlbTemporary);
}

// Per submesh, the positions of a list of submeshes.
red4::MorphedPositions positions_of(const std::vector<red4::Submesh>& submeshes) {
  // The result keeps the submeshes' order, one entry each. export_nipple_overlay needs this,
  // because it pairs these game positions with shaped ones by index.
  red4::MorphedPositions positions;
  positions.reserve(submeshes.size());
  for (const red4::Submesh& submesh : submeshes) positions.push_back(submesh.positions);
  return positions;
}

// A refusal's text: the error's own words (an I/O error with its "io: " prefix).
std::string red4_refusal_text(const red4::Red4Error& error) {
  return error.kind() == red4::Red4Error::Kind::Io ? error.display() : error.text();
}

// The first file of `files` that an earlier entry names too, compared lexically normalised.
std::optional<fs::path> file_named_twice(const std::vector<fs::path>& files) {
  // Each file is compared with those before it, so a list of none or one gives no result. The test
  // works on the text of the paths alone and needs no file to exist: "out/./a.mesh" and
  // "out/a.mesh" count as the same file.
  for (size_t later = 1; later < files.size(); ++later)
    for (size_t earlier = 0; earlier < later; ++earlier)
      if (files[earlier].lexically_normal() == files[later].lexically_normal()) return files[later];
  return std::nullopt;
}

// The loaded body as the export's mesh record, its glTF holding the shaped positions.
red4::BuildMesh export_body_mesh(const App& app, std::vector<std::uint8_t> glb) {
  // `loaded` is dereferenced without a test. prepare_body_export has refused a missing body before
  // it reaches assemble_export_job, and a new caller must do the same.
  const bodies::LoadedBody& loaded = *app.shaping.loaded;
  red4::BuildMesh mesh;
  mesh.source = loaded.source.mesh;
  mesh.depot_path = loaded.source.depot_path;
  // The glTF must be stored as bytes here: write_export_files takes the Bytes alternative with
  // std::get, which throws when the variant holds another one.
  mesh.glb = red4::GlbSource::from_bytes(std::move(glb));
  mesh.morphtarget = imported_morphtarget_file(app);
  mesh.has_morphtarget = true;
  mesh.must_change = true;
  return mesh;
}

// The ticked, edited game bodies of the family, one per variant at most, in variant order.
std::expected<std::vector<red4::BuildBody>, std::string> family_bodies(const App& app,
                                                                       const red4::BodyVariants& family) {
  std::vector<red4::BuildBody> bodies;
  for (const red4::BodyVariant& variant : family.variants) {
    // Imported rows are passed over even when their depot path equals the variant's, so an
    // imported body never supplies the shape of a game variant.
    const auto entry = std::ranges::find_if(app.body_list.entries, [&](const BodyEntry& row) {
      return !row.imported && red4::normalize_depot_path(row.depot_path) == variant.path;
    });
    // A variant without a row, or with an unticked one, is no error. It is missing from the
    // result, and variant_target_shape later takes its target from the game's own mesh.
    if (entry == app.body_list.entries.end() || !bodies::is_included(app, *entry)) continue;
    const auto stored = app.body_list.other_bodies.find(body_key(*entry));
    if (stored == app.body_list.other_bodies.end()) continue;
    auto body = snapshot_build_body(app, *entry, stored->second);
    // One failed snapshot refuses the whole export. Skipping the body instead would silently give
    // its target the rest shape although the user ticked and edited it.
    if (!body) return std::unexpected(std::move(body.error()));
    bodies.push_back(std::move(*body));
  }
  return bodies;
}

// The job of an export that needs the worker, or the refusal text. `request` holds the effective
// choices and `glb` the shaped body.
std::expected<BodyExportJob, std::string> assemble_export_job(const App& app, const ExportBodyAvailability& availability,
                                                              const ExportBodyRequest& request,
                                                              std::vector<fs::path> files, std::vector<std::uint8_t> glb,
                                                              const red4::BodyAndArmPositions& split) {
  const bodies::LoadedBody& loaded = *app.shaping.loaded;
  BodyExportJob job;
  job.body = export_body_mesh(app, std::move(glb));

  // the breast-size family whose targets the morphtarget carries
  const std::string depot_path = red4::normalize_depot_path(loaded.source.depot_path);
  // An imported body, and one drawn through the plain body's morphtarget, get no family targets.
  // For them, and for a path without a family, `job.variants` stays empty and the worker skips the
  // target step.
  if (request.include_morphtarget && !availability.imported && !availability.drawn_through_plain_body) {
    if (std::optional<red4::BodyVariants> family = red4::body_variants_of(depot_path)) {
      auto bodies = family_bodies(app, *family);
      if (!bodies) return std::unexpected(std::move(bodies.error()));
      // The family is stored even when no body of it is ticked and edited. The worker then still
      // builds one target per variant, all from the game's meshes.
      job.variants = std::move(family);
      job.bodies = std::move(*bodies);
    }
  }

  if (availability.nipple_overlay && request.include_nipples) {
    const red4::CompanionMesh* row = nullptr;
    for (const red4::CompanionMesh* candidate : red4::companions_of_body(depot_path))
      if (candidate->kind == red4::CompanionKind::Nipple && base_body_row_matches_path(depot_path, *candidate)) {
        // The first matching row wins. When none matches, `row` stays null and the job is still
        // built; export_nipple_overlay turns the null into an error on the worker.
        row = candidate;
        break;
      }
    const config::Profile* profile = bodies::active_profile(app.shaping);
    if (!profile) return std::unexpected(std::string("no slider set is selected"));
    NippleOverlayJob overlay;
    overlay.body_glb = loaded.glb;
    overlay.positions = split.body;
    // The arms must come after the body's own entries, since export_nipple_overlay takes the
    // leading entries as the body. With 3 body submeshes and 2 arm submeshes the list has 5
    // entries, and 0 to 2 are the body's.
    if (split.arms) overlay.positions.insert(overlay.positions.end(), split.arms->begin(), split.arms->end());
    overlay.arms = loaded.walk_arms;
    overlay.row = row;
    overlay.effects = red4::nipple_effect_values(*profile, app.shaping.slider_values);
    job.overlay = std::move(overlay);
  }

  // Both tools are tested before anything dereferences them: the game is copied out just below,
  // and run_body_export dereferences the runner without a test of its own.
  if (!app.env.game || !app.env.wolvenkit_cli) return std::unexpected(std::string(kNeedsToolsText));
  job.sender = app.tasks.job_sender;
  // The install is copied and the runner is shared, so the worker reads neither through the App,
  // which the user can go on changing meanwhile.
  job.game = *app.env.game;
  job.wolvenkit = app.env.wolvenkit_cli;
  job.path = request.path;
  job.files = std::move(files);
  job.format = request.format;
  job.include_morphtarget = request.include_morphtarget;
  return job;
}

// What prepare_body_export leaves: a job for a worker, or the files it wrote at once.
using PreparedExport = std::variant<BodyExportJob, std::vector<fs::path>>;

// The export's refusals and its immediate write.
std::expected<PreparedExport, std::string> prepare_body_export(App& app, const fs::path& path,
                                                               const ExportChoices& asked) {
  // one task at a time: two running at once would clear each other's busy text
  if (app.tasks.busy) return std::unexpected(fmt::format("wait for \"{}\" to finish first", *app.tasks.busy));
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  // A missing body is refused before the blockers are worked out, because they are derived from
  // what the loaded body offers.
  if (!availability) return std::unexpected(std::string("load a body first"));
  const ExportOptionBlockers blockers = export_option_blockers(*availability);
  if (asked.format == ExportFormat::Mesh && blockers.mesh)
    return std::unexpected(fmt::format("a .mesh export: {}", *blockers.mesh));
  // Only a blocked format refuses the export. A blocked morphtarget or overlay is dropped here
  // instead, and since the file list is built from `taken`, a dropped option adds no file name to
  // it.
  const ExportChoices taken = effective_export_choices(asked, blockers);
  std::vector<fs::path> files = list_body_export_files(path, taken, availability->nipple_overlay);
  // The overlay's name comes from the companion table, not from the user. A body file given that
  // same stem, in the same folder and format, would collide with it, and the second write would
  // replace the first.
  if (const std::optional<fs::path> twice = file_named_twice(files))
    return std::unexpected(fmt::format("{} would be written twice; choose another file name", red4::display_path(*twice)));
  const std::optional<fs::path> game_dir = app.env.game ? std::optional(app.env.game->dir) : std::nullopt;
  // Every listed file is tested, not just the chosen path, because the morphtarget and the overlay
  // get derived names. All of this comes before the first write, so a refusal leaves the disk as
  // it was.
  for (const fs::path& file : files)
    if (auto refused = red4::refuse_protected_output(game_dir, file); !refused)
      return std::unexpected(red4_refusal_text(refused.error()));

  const std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app);
  // There are two levels to test: the optional may be empty, and the shared pointer inside it may
  // be null. The double dereference below needs both to be set.
  if (!shaped || !*shaped || !app.shaping.loaded) return std::unexpected(std::string("load a body first"));
  const bodies::LoadedBody& loaded = *app.shaping.loaded;
  // The shaped positions can include joined arms, which are no submeshes of the loaded glTF. Only
  // the body part goes into the exported glTF; the arms part is kept for fitting the overlay.
  const red4::BodyAndArmPositions split = red4::body_positions_with_arms(loaded.walk_arms, **shaped);
  auto glb = red4::write_glb_positions(loaded.glb, split.body);
  if (!glb) return std::unexpected(red4_refusal_text(glb.error()));

  // This is the one export that needs no game files, so it finishes here without a worker. The
  // effective choices allow no morphtarget for a glTF, so `files` holds just `path`.
  if (taken.format == ExportFormat::Glb && !taken.include_nipples) {
    const std::string_view bytes(reinterpret_cast<const char*>(glb->data()), glb->size());
    if (auto written = write_export_glb(path, bytes); !written)
      return std::unexpected(std::move(written.error()));
    return PreparedExport{std::move(files)};
  }
  // The request carries the effective choices, not the asked ones, so the worker never tries to
  // write an option that was dropped above.
  const ExportBodyRequest request{path, taken.format, taken.include_morphtarget, taken.include_nipples};
  auto job = assemble_export_job(app, *availability, request, std::move(files), std::move(*glb), split);
  if (!job) return std::unexpected(std::move(job.error()));
  return PreparedExport{std::move(*job)};
}

// A failure of an export, logged.
StatusMessage export_failure(std::string_view text) {
  return status_error(fmt::format("Body export failed: {}", text));
}

}  // namespace

// [SECTION] Starting

Outcome start_body_export(App& app, const fs::path& path, const ExportChoices& asked) {
  return start_body_export_with(app, path, asked, {});
}

Outcome start_body_export_with(App& app, const fs::path& path, const ExportChoices& asked,
                               const WorkerSpawner& spawner) {
  auto prepared = prepare_body_export(app, path, asked);
  // A refusal returns before any task is started, so neither the busy text nor
  // `body_export_running` has to be undone.
  if (!prepared) return build_result(app, export_failure(prepared.error()));
  if (const auto* written = std::get_if<std::vector<fs::path>>(&*prepared))
    return build_result(app, status_info_owned(describe_body_export(*written)));
  // std::function copies its target: the move-only job travels in a shared holder
  auto held = std::make_shared<BodyExportJob>(std::move(std::get<BodyExportJob>(*prepared)));
  // The job is moved out of the shared holder, so this work can run only once; a second call would
  // find an emptied job.
  TaskWork work = [held](const JobSender&) { return run_body_export(std::move(*held)); };
  // A failure reported as text becomes the same message as a finished export. It therefore also
  // reaches apply_body_exported, which clears the busy text and the running flag.
  TaskFailure failure = [](std::string text) {
    return JobMessage{job::BodyExported{std::unexpected(red4::BuildError(std::move(text)))}};
  };
  const TaskStart start{.busy_text = std::string(kExportingBodyText)};
  // start_task has shown (and logged) why the thread could not start: the outcome repeats it
  if (auto refused = start_build_task(app, start, std::move(work), std::move(failure), spawner))
    return build_result(app, StatusMessage{StatusKind::Error, std::move(*refused)});
  // The flag is set only once the worker has started, so a refused start leaves it false. The
  // empty outcome means there is nothing to report yet; the result comes later through
  // apply_body_exported.
  app.build.body_export_running = true;
  return std::nullopt;
}

// [SECTION] The worker

red4::BuildResult<std::pair<std::string, red4::MorphedPositions>> variant_target_shape(
    const red4::BodyVariant& variant, const VariantPositions& positions, const red4::PipelineContext& ctx,
    const red4::StatusFn& status) {
  // The key is normalised just as write_export_files does when it fills the map. If the two
  // differed, an edited variant would be missed and exported at rest.
  if (const auto shaped = positions.find(red4::normalize_depot_path(variant.path)); shaped != positions.end())
    return std::pair(variant.name, shaped->second);
  // With three variants of which one is edited, that one is answered from the map above, and the
  // other two come here to have the game's mesh exported and its positions read from the glTF.
  auto exported = red4::export_mesh_cached(ctx, variant.path, status);
  if (!exported) return std::unexpected(red4::BuildError(exported.error()));
  auto mesh = red4::load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(red4::BuildError(mesh.error()));
  return std::pair(variant.name, positions_of(red4::glb_submeshes(*mesh)));
}

red4::BuildResult<void> export_nipple_overlay(const NippleOverlayJob& overlay, const red4::PipelineContext& ctx,
                                              ExportFormat format, const fs::path& overlay_path,
                                              const red4::StatusFn& status) {
  // The row is null when assemble_export_job found no match in the companion table. The test must
  // come first, since the status text and the reshaping both dereference it.
  if (!overlay.row) return std::unexpected(red4::BuildError("internal error: the body has no nipple overlay"));
  const std::vector<red4::Submesh> submeshes = red4::glb_submeshes(overlay.body_glb);
  const red4::ShapedBody shaped = red4::assemble_shaped_body(overlay.body_glb, overlay.positions, overlay.arms.get());
  // the body's own submeshes: the game's and the shaped positions, arms left out
  const red4::MorphedPositions game = positions_of(submeshes);
  // The smaller count bounds the range. With 3 submeshes and 5 entries the first 3 are taken,
  // leaving the arms out; with fewer entries than submeshes all are taken and nothing is read past
  // the end.
  const red4::MorphedPositions own(overlay.positions.begin(),
                                   overlay.positions.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(submeshes.size(), overlay.positions.size())));
  red4::send_status(status, fmt::format("Shaping {}...", overlay.row->file));
  // The body is passed in two forms: `game` and `own` cover its own submeshes before and after
  // shaping, while the followed body is the assembled one with any arms joined.
  const red4::CompanionContext body{overlay.body_glb, game, own,
                                    red4::FollowedBody{shaped.submeshes, shaped.lod_mask, shaped.positions},
                                    overlay.effects};
  auto reshaped = red4::reshape_companion_mesh(ctx, *overlay.row, body, status);
  // An error ends the export, but an empty success does not: it means the overlay did not move,
  // and falls through to the copy at the end.
  if (!reshaped) return std::unexpected(red4::BuildError(reshaped.error()));

  if (*reshaped && format == ExportFormat::Mesh) {
    auto written = red4::export_body_files(ctx, **reshaped, overlay_path, false, status);
    if (!written) return std::unexpected(red4::BuildError(written.error()));
    return {};
  }
  if (*reshaped) {
    const red4::GlbSource& glb = (*reshaped)->glb;
    // Unlike the body's glTF, the reshaped one may already be a file on disk. It is then copied
    // into place; otherwise its bytes are written through the temporary.
    if (const auto* file = std::get_if<red4::GlbSource::File>(&glb.data)) {
      if (auto copied = red4::copy_into_place(file->path, overlay_path); !copied)
        return std::unexpected(red4::BuildError(copied.error()));
      return {};
    }
    const auto& bytes = std::get<red4::GlbSource::Bytes>(glb.data).bytes;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = write_export_glb(overlay_path, text); !written)
      return std::unexpected(red4::BuildError(std::move(written.error())));
    return {};
  }
  // nothing moved it: the game's own overlay
  auto exported = red4::export_mesh_cached(ctx, red4::companion_mesh_depot_path(*overlay.row), status);
  if (!exported) return std::unexpected(red4::BuildError(exported.error()));
  // The export gives both forms of the mesh, and the format picks the one to copy, so the unmoved
  // overlay matches the body file's format.
  const fs::path& source = format == ExportFormat::Mesh ? exported->mesh : exported->glb;
  if (auto copied = red4::copy_into_place(source, overlay_path); !copied)
    return std::unexpected(red4::BuildError(copied.error()));
  return {};
}

namespace {

// The worker's steps; the first failure ends them.
red4::BuildResult<void> write_export_files(BodyExportJob& job, const red4::PipelineContext& ctx,
                                           const red4::StatusFn& status) {
  if (job.variants) {
    VariantPositions shaped;
    // All edited bodies are shaped before any target is built, because variant_target_shape treats
    // a path absent from the map as unedited.
    for (const red4::BuildBody& body : job.bodies) {
      send_status(job.sender, fmt::format(fmt::runtime(red4::kMorphingBodyText), body.label));
      auto prepared = red4::prepare_body_entry(body, ctx, status);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      shaped.insert_or_assign(red4::normalize_depot_path(body.depot_path), std::move(prepared->positions));
    }
    std::vector<red4::MorphTargetUpdate> targets;
    // The loop runs over the family, not over the edited bodies, so the morphtarget gets a target
    // for every variant, in the family's order.
    for (const red4::BodyVariant& variant : job.variants->variants) {
      auto target = variant_target_shape(variant, shaped, ctx, status);
      if (!target) return std::unexpected(std::move(target.error()));
      targets.push_back({std::move(target->first), std::move(target->second)});
    }
    // The targets must be in the mesh record before export_body_files reads it below.
    job.body.variants = std::move(targets);
  }

  if (job.format == ExportFormat::Glb) {
    // A glTF gets this far only together with an overlay; without one, prepare_body_export has
    // already written it.
    const auto& bytes = std::get<red4::GlbSource::Bytes>(job.body.glb.data).bytes;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = write_export_glb(job.path, text); !written)
      return std::unexpected(red4::BuildError(std::move(written.error())));
  } else {
    auto written = red4::export_body_files(ctx, job.body, job.path, job.include_morphtarget, status);
    if (!written) return std::unexpected(red4::BuildError(written.error()));
  }

  // The overlay is listed last, so back() is its path: the second of two files for a glTF, the
  // third of three for a mesh with its morphtarget. A change to the order in
  // list_body_export_files would break this.
  if (job.overlay && !job.files.empty())
    if (auto overlay = export_nipple_overlay(*job.overlay, ctx, job.format, job.files.back(), status); !overlay)
      return std::unexpected(std::move(overlay.error()));
  return {};
}

}  // namespace

JobMessage run_body_export(BodyExportJob job) {
  const red4::PipelineContext ctx{settings::data_folder(), *job.wolvenkit, job.game};
  const red4::StatusFn status = status_sender(job.sender);
  auto written = write_export_files(job, ctx, status);
  if (!written) return JobMessage{job::BodyExported{std::unexpected(std::move(written.error()))}};
  // The list is moved out only after write_export_files has returned, because that function still
  // reads the overlay's path from it.
  return JobMessage{job::BodyExported{std::move(job.files)}};
}

// [SECTION] The result

void apply_body_exported(App& app, job::BodyExported&& message) {
  // Busy and the flag are cleared before the result is looked at, so a failed export also lets the
  // next one start; prepare_body_export refuses while busy is set.
  app.tasks.busy.reset();
  app.build.body_export_running = false;
  if (message.result) {
    show_outcome(app, build_result(app, status_info_owned(describe_body_export(*message.result))));
  } else {
    show_outcome(app, build_result(app, export_failure(message.result.error().chain_text())));
  }
}

}  // namespace tvl::app::build
