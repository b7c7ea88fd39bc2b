// The build job: everything a build reads, copied out of the App on the user-interface thread
// and moved into the build thread, which never reads the App. Also the wardrobe plan of each V
// group, which garments it refits, and the copy of one stored body into a reshaped body.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/bodies/model/body.h"
#include "app/jobs.h"
#include "app/settings/model/settings.h"
#include "core/refit/refit_params.h"
#include "red4/bodies/arms.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/records.h"
#include "red4/game/install.h"
#include "red4/mods/unique_v.h"
#include "red4/morphtarget/paths.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/garments.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::build {

// Which garments a V group's refit takes.
struct GarmentSource {
  // The loaded body's group: the ticked refitable garments of the live garment list.
  struct Listed {
    std::vector<red4::GarmentFile> garments;
  };
  // The other V group, whose garments the application has not listed: the build lists them.
  struct Stored {
    std::vector<settings::ImportedGarments> imported_garments;  // a copy of the settings' list
    std::optional<std::vector<std::string>> selection;          // ticked depot paths; none: never chosen
    bool phantom_liberty = false;                                // the linked game has the expansion
  };
  std::variant<Listed, Stored> source;
};

// A V group's garment refit: which garments, with what parameters, onto which body.
struct WardrobeRequest {
  GarmentSource garments;
  refit::RefitParams params;
  std::unique_ptr<red4::FitBody> target;  // its own allocation: a shaped body is large
};

// What a build does with one V group's garments.
struct WardrobePlan {
  struct Off {};
  // Would be refit but cannot be: "{group label}: {reason}"; the summary reports it.
  struct Skipped {
    std::string text;
  };
  struct Refit {
    WardrobeRequest request;
  };
  std::variant<Off, Skipped, Refit> plan;
};

// Everything one build reads, fields in the order the build takes them up.
struct BuildJob {
  JobSender sender;                                        // a clone of the App's; status texts and the result
  std::vector<red4::BuildBody> bodies;                     // ticked reshaped bodies but the loaded one, list order
  red4::GameInstall game;
  std::vector<std::pair<red4::VGroup, WardrobePlan>> wardrobe;  // included V groups with refit on, in order
  std::string mod_name;
  std::string slider_set_source;                           // the selected set's folder as displayed
  std::vector<std::string> not_ticked;                     // labels of edited unticked bodies, byte order
  std::optional<red4::BuildMesh> loaded;                   // the loaded body when ticked and reshaped
  // The loaded body's shape and its walk arms, when ticked, reshaped and with arms.
  std::optional<std::pair<red4::ShapedBody, std::shared_ptr<const red4::ShapedArms>>> loaded_shape;
  std::array<refit::RefitParams, 2> fit_params;            // female V's, then male V's
  red4::ArchiveTarget destination;
  std::shared_ptr<const red4::WolvenKitRunner> wolvenkit;  // shared, read only
  std::map<bool, float> cloth;                             // cloth intensity by group (true: female V)
  red4::NippleEffects nipples;                             // the loaded body's, under the live values
  std::vector<red4::GroupPhysicsRequest> physics;          // in the includes' physics group order
  std::vector<red4::ImportedPhysicsBody> imported_physics; // in the includes' order
  std::string loaded_depot_path;
  red4::MorphedPositions loaded_positions;                 // the loaded body's shaped positions, arms joined
  std::optional<red4::UniqueVSource> unique_v;             // the Unique V framework's archive, when used
  std::optional<red4::BodyVariants> variants;              // the breast-size family a built game body belongs to
  std::uint64_t reshaped_count = 0;                        // bodies reshaped, the loaded one included
  bool loaded_included = false;                            // the loaded body is ticked and reshaped
  bool loaded_imported = false;                            // the loaded body is an imported body
  bool loaded_is_variant = false;                          // the loaded game body is built as one of `variants`
  bool exporting = false;                                  // `destination` is an export to a file
};

// The reshaped body of a stored body-list entry: its label, depot path and import folder, a copy
// of the slider set it was edited with (found by its stored file, else its name) and that set's
// profile for the body, and its stored values; "{label}: no slider set covers it" when no set
// with a profile for the body matches.
std::expected<red4::BuildBody, std::string> snapshot_build_body(const App& app, const BodyEntry& entry,
                                                                const bodies::BodyEdits& stored);

}  // namespace tvl::app::build
