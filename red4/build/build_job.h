// The build job: everything the build driver reads, copied out of the application before the
// build thread starts and moved into it. Also the wardrobe plan of each V group and which
// garments it refits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

namespace tvl::red4 {

// Which garments a V group's refit takes.
struct GarmentSource {
  // The loaded body's group: the ticked refitable garments of the live garment list.
  struct Listed {
    std::vector<GarmentFile> garments;
  };
  // The other V group, whose garments the application has not listed: the build lists them
  // through the driver's garment lister.
  struct Stored {
    std::optional<std::vector<std::string>> selection;  // ticked depot paths; none: never chosen
    bool phantom_liberty = false;                        // the linked game has the expansion
  };
  std::variant<Listed, Stored> source;
};

// A V group's garment refit: which garments, with what parameters, onto which body.
struct WardrobeRequest {
  GarmentSource garments;
  refit::RefitParams params;
  std::unique_ptr<FitBody> target;  // its own allocation: a shaped body is large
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
  std::vector<BuildBody> bodies;                      // ticked reshaped bodies but the loaded one, list order
  GameInstall game;
  std::vector<std::pair<VGroup, WardrobePlan>> wardrobe;  // included V groups with refit on, in order
  std::string mod_name;
  std::string slider_set_source;                      // the selected set's folder as displayed
  std::vector<std::string> not_ticked;                // labels of edited unticked bodies, byte order
  std::optional<BuildMesh> loaded;                    // the loaded body when ticked and reshaped
  // The loaded body's shape and its walk arms, when ticked, reshaped and with arms.
  std::optional<std::pair<ShapedBody, std::shared_ptr<const ShapedArms>>> loaded_shape;
  std::array<refit::RefitParams, 2> fit_params;       // female V's, then male V's
  ArchiveTarget destination;
  std::shared_ptr<const WolvenKitRunner> wolvenkit;   // shared, read only
  std::map<bool, float> cloth;                        // cloth intensity by group (true: female V)
  NippleEffects nipples;                              // the loaded body's, under the live values
  std::vector<GroupPhysicsRequest> physics;           // in the includes' physics group order
  std::vector<ImportedPhysicsBody> imported_physics;  // in the includes' order
  std::string loaded_depot_path;
  MorphedPositions loaded_positions;                  // the loaded body's shaped positions, arms joined
  std::optional<UniqueVSource> unique_v;              // the Unique V framework's archive, when used
  std::optional<BodyVariants> variants;               // the breast-size family a built game body belongs to
  std::uint64_t reshaped_count = 0;                   // bodies reshaped, the loaded one included
  bool loaded_included = false;                       // the loaded body is ticked and reshaped
  bool loaded_imported = false;                       // the loaded body is an imported body
  bool loaded_is_variant = false;                     // the loaded game body is built as one of `variants`
  bool exporting = false;                             // `destination` is an export to a file
};

}  // namespace tvl::red4
