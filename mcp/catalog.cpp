// The agent tool catalogue: the 57 tools with their descriptions and input schemas, in the
// order agents see them. Every text is part of the agent interface and is kept byte for byte.
#include "mcp/catalog.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl::mcp {

namespace {

// Builds the JSON array that tells an MCP client which tools exist and which arguments they take.
// Small helpers turn fixed strings and bounds into property schemas, `built_form` or `empty_form`
// joins those into an input schema, and `add_tool` appends the finished object to the array that
// `tool_list` returns. No state is kept between calls, so a new array is built each time. Call
// order in `tool_list` is the catalogue order, and assignment order inside the helpers is the
// intended key order. Nothing here runs a tool or checks an argument. The count below just sizes
// the array up front.
constexpr size_t kToolCount = 57;

// ---------------------------------------------------------------------------------------------
// Property schemas; keys go in the order type, enum/items/additionalProperties, bounds,
// description.

// {"type":type} with an optional description.
Json typed(std::string_view type, std::string_view description = {}) {
  Json schema = Json::object();
  // The view's characters are copied into the Json value here, so a schema does not depend on the
  // lifetime of the string it was built from.
  schema["type"] = type;
  // Without a description the key is left out altogether: `typed("number")` gives
  // {"type":"number"}. This also lets `array_of` and `map_of` use the result as a bare element
  // schema.
  if (!description.empty()) schema["description"] = description;
  return schema;
}

// A string limited to `values`, in their order.
Json string_enum(std::initializer_list<std::string_view> values, std::string_view description = {}) {
  Json schema = Json::object();
  schema["type"] = "string";
  // The list starts as an explicit array, so the value under `enum` is an array however many
  // entries follow.
  Json list = Json::array();
  // Entries are appended as given, with no sorting and no check for duplicates, so the order at
  // the call site is the order an agent reads.
  for (std::string_view value : values) list.push_back(value);
  // The list is moved because it is not read again; the assignment stands before the description
  // to keep the key order stated above.
  schema["enum"] = std::move(list);
  if (!description.empty()) schema["description"] = description;
  return schema;
}

// An array whose elements are of `item_type`.
Json array_of(std::string_view item_type, std::string_view description = {}) {
  Json schema = Json::object();
  schema["type"] = "array";
  // The element schema carries a type and nothing else. The description below belongs to the array
  // as a whole, so it must not be passed on to `typed` here.
  schema["items"] = typed(item_type);
  if (!description.empty()) schema["description"] = description;
  return schema;
}

// An array of exactly-sized coordinates such as [x, y] or [x, y, z].
Json array_of(std::string_view item_type, int min_items, int max_items) {
  // Passing one argument selects the overload above with its default description, so no
  // description key can land in front of the bounds added next.
  Json schema = array_of(item_type);
  // Both bounds are inclusive, so equal ones fix the length: with ("number", 3, 3), [0, 0, 1] fits
  // the schema while [0, 1] and [0, 0, 1, 2] do not.
  schema["minItems"] = min_items;
  schema["maxItems"] = max_items;
  return schema;
}

// An array of strings limited to `values`.
Json array_of_enum(std::initializer_list<std::string_view> values) {
  Json schema = Json::object();
  schema["type"] = "array";
  // The enum applies to each element, not to the array. With "ctrl", "shift" and "alt" as values,
  // ["ctrl", "shift"] fits; so do an empty array and a repeated entry, since no length or
  // uniqueness rule is set.
  schema["items"] = string_enum(values);
  return schema;
}

// An object mapping any key to a value of `value_type`.
Json map_of(std::string_view value_type, std::string_view description) {
  Json schema = Json::object();
  schema["type"] = "object";
  // No `properties` are named, so this element schema governs the value of any key. With "number",
  // {"a": 0.5} fits and {"a": "x"} does not.
  schema["additionalProperties"] = typed(value_type);
  // Set without a test, unlike in `typed`, because this parameter has no default and the caller
  // has to supply a text.
  schema["description"] = description;
  return schema;
}

// An integer within [minimum, maximum].
Json integer_range(int minimum, int maximum) {
  Json schema = Json::object();
  schema["type"] = "integer";
  // JSON Schema counts both limits as allowed values: `integer_range(1, 3)` admits 1, 2 and 3 and
  // refuses 0 and 4. The helper does not compare the two limits, so callers must pass the smaller
  // one first.
  schema["minimum"] = minimum;
  schema["maximum"] = maximum;
  return schema;
}

// The empty schema: any JSON value.
Json any_value() { return Json::object(); }

// Shared property schemas.
Json any_window(std::string_view description = {}) {
  // One list serves the tools that look at or act in a window, such as screenshot, ui_find,
  // ui_click and ui_wait, so a name added here appears in all their schemas at once. The
  // show_window tool keeps a list of its own, because it also opens things that are drawn inside
  // the main window.
  return string_enum(
      {"main", "settings", "bodies", "wardrobe", "import", "edit", "updates", "export_body", "feedback"}, description);
}
// A one-entry enum: the argument may be left out, but if given it has to be "main". Drag, scroll
// and hover use it, so their schemas cannot name a secondary window.
Json main_window_only() { return string_enum({"main"}); }
Json mouse_button() { return string_enum({"left", "right", "middle"}); }
// Shared by the two click tools and by ui_key, where the number means repeats of a key. Raising
// the limit for one of them raises it for all three.
Json click_count() { return integer_range(1, 3); }
// A plain string rather than an enum, so the two accepted names stand in the description and the
// schema itself lets other strings through.
Json v_group() { return typed("string", "female_v or male_v (default: the loaded body's group)"); }
Json any_group() {
  // NPC bodies are named by what is installed or imported, an open set that an enum could not
  // list. Tools that work on V groups alone use `v_group` instead, so their text does not offer
  // NPC names.
  return typed("string", "female_v, male_v or an NPC body's name (default: the loaded body's group)");
}
// The type is string even for the index form, so by this schema a list index is sent as "3" and
// not as 3.
Json body_reference() { return typed("string", "Label (as in list_bodies), depot path, or index"); }

// ---------------------------------------------------------------------------------------------
// Input schemas and tool objects.

using Property = std::pair<std::string_view, Json>;

// {"type":"object","properties":{}} without `required`, for tools that take no argument.
Json empty_form() {
  Json schema = Json::object();
  schema["type"] = "object";
  // An explicit object makes this {"properties":{}}; a default-built Json would be written as
  // null, which is no valid value for `properties`.
  schema["properties"] = Json::object();
  return schema;
}

// The schema builder's form: properties in the order given, then the required names.
Json built_form(std::initializer_list<Property> properties,
                std::initializer_list<std::string_view> required) {
  // Created as an object before the loop, so the result is still {} when the property list is
  // empty.
  Json object = Json::object();
  // Elements of an initializer list are const, so each schema is copied here rather than moved. If
  // a name is given twice the later schema replaces the earlier one, without any error.
  for (const auto& [name, schema] : properties) object[std::string(name)] = schema;
  // The required names become a vector because that is what `input_schema` takes. An empty list is
  // passed on as it is and ends as "required":[], which is how these forms differ from
  // `empty_form`.
  return input_schema(std::move(object), std::vector<std::string_view>(required));
}

// Appends one tool, so the place of the call in `tool_list` decides the tool's place in the
// catalogue. `schema` is taken by value, which lets the temporary form built at the call site be
// moved in. Names are not compared with those already in the array, so keeping them unique is up
// to the person adding a tool.
void add_tool(Json& tools, std::string_view name, std::string_view description, Json schema) {
  Json tool = Json::object();
  tool["name"] = name;
  tool["description"] = description;
  // The key's spelling, with the capital S, is the one the Model Context Protocol gives to a
  // tool's argument schema; a client would not find it under another spelling.
  tool["inputSchema"] = std::move(schema);
  // Moving hands over the whole nested object, descriptions and schema included, without a deep
  // copy.
  tools.push_back(std::move(tool));
}

}  // namespace

// Sits outside the unnamed namespace because the header declares it, which is also why
// `built_form` can call it further up. The required names are not matched against `properties`: a
// misspelt one would demand an argument that the schema does not describe. No
// `additionalProperties` is set either, so a call with extra argument names still fits the schema.
Json input_schema(Json properties, const std::vector<std::string_view>& required) {
  // An explicit array, so that a tool without required arguments gets "required":[] and not null.
  Json names = Json::array();
  for (std::string_view name : required) names.push_back(name);
  Json schema = Json::object();
  schema["type"] = "object";
  // `properties` was taken by value, so the caller's object can be moved through to here without
  // copying the nested schemas again.
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(names);
  return schema;
}

// Builds the complete catalogue from scratch and returns it by value, so a caller may change its
// copy without affecting a later call. To add a tool, place its `add_tool` call where agents
// should see it, and raise `kToolCount` with it.
Json tool_list() {
  Json tools = Json::array();
  // Reserving goes through the underlying vector. `get_ref` throws when the value is not an array,
  // so the array has to be created first. The count affects capacity and nothing else: with more
  // tools than that the vector grows as usual, at the price of moving its elements.
  tools.get_ref<Json::array_t&>().reserve(kToolCount);

  // [SECTION] state, bodies and garments
  add_tool(tools, "get_state",
           "Snapshot of the app: loaded body and its modified state, selected slider set and profile, "
           "slider values with ranges (and the hidden ones), modified and included (ticked) bodies, "
           "the body groups (groups: each group's members with their Include ticks and modified state, "
           "its tri-state box all/some/none, and its wardrobe and physics settings), what a build "
           "would hold (output.build: the Includes line, groups, the bodies written and left out, body "
           "files, wardrobes, physics and why physics is left out), busy/progress and status message, "
           "game and WolvenKit setup, output settings, the view and camera, the open project and its "
           "unsaved marker, every setting, which windows are open and their tabs, the open dialog with "
           "the answers it takes (see answer_dialog), the wardrobe's counts, the inspector, the window "
           "size and scale for the ui_* tools, the deploy check (deploy_check: the last result and the "
           "mods it moved aside), and the frame counter. Poll this after slow actions (loading a body, "
           "deploy, export) until busy is null.",
           empty_form());
  // Source of the labels, depot paths and indexes that the `body_reference` arguments expect, so
  // an agent normally calls this before select_body or set_active_body.
  add_tool(tools, "list_bodies",
           "Bodies that can be loaded (game and imported), with depot path, whether each is modified, "
           "its body group (female_v, male_v or npc:<depot path>) and its Include tick (include; "
           "active is the same, its name before ticks). Deploy and Export build exactly the ticked "
           "bodies.",
           empty_form());
  // The doubled braces are needed even for a single property: the outer pair is the list, the
  // inner pair holds a name and its schema.
  add_tool(tools, "set_active_body",
           "Tick a body's Include box (Manage Bodies), which unticks the other bodies that replace the "
           "same game file; the name from before ticks, when this made a body the active one for its "
           "game file. set_include does more.",
           built_form({{"body", body_reference()}},
                      {"body"}));
  // `include` is required because ticking and unticking are opposite acts with no natural default.
  // That the bodies come from either `bodies` or `group` is told by the text, not by the schema.
  // For example, {"group": "female_v", "include": false} unticks that whole group. The `any_group`
  // helper would not fit here, since its text promises a default group.
  add_tool(tools, "set_include",
           "Tick or untick Include boxes as Manage Bodies' do: `bodies` (labels, depot paths or "
           "indexes as in list_bodies), or a whole `group` (female_v, male_v, an NPC body's name or "
           "depot path) as its tri-state box does (ticking it ticks one body per game file; unticking "
           "unticks all). Ticking a body unticks the bodies that replace the same game file. A build "
           "holds exactly the ticked bodies, and the wardrobe and physics of their groups; a body "
           "ticks itself the first time a slider moves it off its default. Returns the status lines "
           "and the Includes line. Marks the project as changed.",
           built_form({{"bodies", array_of("string")},
                       {"group", typed("string")},
                       {"include", typed("boolean")}},
                      {"include"}));
  // Nothing is required because leaving out both `preset` and `regex` has a meaning of its own:
  // the current source is scanned again. {"rescan": true} does the same while ignoring the cache.
  add_tool(tools, "scan_garments",
           "Scan for garments, as Manage Wardrobe's Scan does: a preset by label (see the Wardrobe "
           "presets) or a depot path regex; neither rescans the current source. Runs in the "
           "background; poll get_state until busy is null.",
           built_form({{"preset", typed("string")},
                       {"regex", typed("string")},
                       {"rescan", typed("boolean", "ignore the cache and extract again")}},
                      {}));
  // `group` works as a check here rather than a choice: the list is for the group the Wardrobe
  // shows, so another group is reached by loading a body of it first.
  add_tool(tools, "list_garments",
           "Garments as Manage Wardrobe lists them for the V group the Wardrobe shows (the loaded "
           "body's; `group` must be that one, and an NPC group has no wardrobe) (game and imported, "
           "including ones hidden for the other body): name, depot path, source (Game, Phantom Liberty "
           "or the mod's name), type, whether imported, whether each is included (its Include box), "
           "and whether it is refit into the mod (refit; not_refit says why a garment never is: "
           "headgear, replaced by a loaded mod, or made for the other body).",
           built_form({{"group", v_group()}},
                      {}));
  // The schema sets no minimum length, so it asks for the array but not for an entry in it. The
  // import goes on after the call returns, so its outcome is read from get_state.
  add_tool(tools, "import_garments",
           "Import the garments in mod .archive files, as Manage Wardrobe's + does (bodies, heads and "
           "hair are left out). Runs in the background; poll get_state until busy is null.",
           built_form({{"paths", array_of("string", "absolute .archive paths")}},
                      {"paths"}));
  // The names are those of mods, not garments, so a single entry takes away everything imported
  // from that mod. To drop one garment from the build, set_garments_included is the finer tool.
  add_tool(tools, "remove_garment_mods",
           "Remove the garments imported from these mods (by the Source name list_garments shows), as "
           "Manage Wardrobe's - does.",
           built_form({{"mods", array_of("string")}},
                      {"mods"}));
  // [SECTION] wardrobe fit, preview, bodies and sliders
  add_tool(tools, "set_fit",
           "Set a V group's Fit values (`group`, default the loaded body's), as the Wardrobe tab's "
           "sliders do (defaults: true is its DEFAULTS button); the previewed garment refits. "
           "get_state's wardrobe shows the shown group's values and the preview's pushed vertices; "
           "get_state's groups every group's.",
           built_form({{"group", v_group()},
                       {"min_gap_mm", typed("number")},
                       {"smoothing_passes", typed("number")},
                       {"follow_full_cm", typed("number")},
                       {"follow_none_cm", typed("number")},
                       {"defaults", typed("boolean")}},
                      {}));
  // `garments` and `types` narrow the call, and leaving out both means every garment. So
  // {"include": false} on its own excludes the whole list, while {"types": ["Feet"], "include":
  // false} excludes just the footwear.
  add_tool(tools, "set_garments_included",
           "Include or exclude garments, as Manage Wardrobe's checkboxes (and All / None) do: by name "
           "or depot path, by type (as list_garments names them: Outer torso, Legs, Feet...), or every "
           "garment when neither is given, in the V group the Wardrobe shows (the loaded body's; "
           "`group` must be that one). Marks the project as changed.",
           built_form({{"group", v_group()},
                       {"garments", array_of("string")},
                       {"types", array_of("string")},
                       {"include", typed("boolean")}},
                      {"include"}));
  // `garment` cannot be made required, since a call without it is how the preview is cleared.
  add_tool(tools, "preview_garment",
           "Preview a garment (by name or depot path) refit on the loaded body; no garment clears the "
           "preview. The loaded body's group must be a V group (`group`, if given, must be it).",
           built_form({{"garment", typed("string")},
                       {"group", v_group()}},
                      {}));
  // The schema is the same as set_active_body's, but the effect differs: this loads a body for
  // editing and preview, while that one changes which bodies a build holds. Sliders and slider
  // sets refer to the body loaded here, so wait for the load to end before using them.
  add_tool(tools, "select_body",
           "Load a body by label, depot path or list index. Game bodies load in the background; poll "
           "get_state until busy is null.",
           built_form({{"body", body_reference()}},
                      {"body"}));
  // The names returned are the ones select_slider_set accepts. They depend on the loaded body, so
  // a list fetched earlier may no longer fit after select_body.
  add_tool(tools, "list_slider_sets",
           "Slider sets (configurations) with a profile for the loaded body, and which one is selected.",
           empty_form());
  // Selecting puts the sliders back to their defaults, so the order matters: select the set first
  // and call set_sliders afterwards, or the values are lost.
  add_tool(tools, "select_slider_set",
           "Select a slider set by name for the loaded body. Resets its sliders to their defaults.",
           built_form({{"name", typed("string")}},
                      {"name"}));
  // Gives the ids that serve as keys in set_sliders and as entries of `ids` in reset_sliders,
  // along with the range that each value is clamped to.
  add_tool(tools, "get_sliders",
           "Sliders of the loaded body's profile: id, label, group, min, max, default and current "
           "value.",
           empty_form());
  // A map is used because the slider ids come from the loaded profile and cannot be written out as
  // fixed properties. As an example of the clamping, on a slider that runs from 0 to 1 a value of
  // 1.5 ends as 1 and is not refused.
  add_tool(tools, "set_sliders",
           "Set slider values on the loaded body. Values are clamped to each slider's range; unknown "
           "ids are reported.",
           built_form({{"values", map_of("number", "Slider id to value")}},
                      {"values"}));
  // Without arguments the whole body is reset, so an agent that means a few sliders must pass
  // `ids` or `group`. The group here is a slider group such as Chest, not a body group, hence
  // `typed` and not `any_group`.
  add_tool(tools, "reset_sliders",
           "Reset the loaded body's sliders to their defaults, as double-clicking each does: all of "
           "them (it is then no longer modified), the ones in `ids`, or the ones in a `group` (Chest, "
           "Hips...).",
           built_form({{"ids", array_of("string")},
                       {"group", typed("string")}},
                      {}));
  // Takes no argument because the selection is kept by itself when possible. Slider values are not
  // kept, so read them with get_sliders beforehand if they are to be set again.
  add_tool(tools, "reload_slider_sets",
           "The refresh button beside the slider set: reads the slider sets from disk again, keeps the "
           "selected one if it is still there, and resets the sliders to their defaults.",
           empty_form());
  // [SECTION] output, view, inspector and physics
  add_tool(tools, "set_output",
           "The Build pane's options (BUILD at the bottom of the right panel opens it; they apply "
           "whether it is open or not) and a body group's wardrobe build settings: mod_name, layout "
           "(archive or redmod), refit_wardrobe (the Wardrobe tab's Refit wardrobe of `group`, default "
           "the loaded body's group; an NPC group has none), unique_v_rig (Use Unique V body rig: with "
           "physics in the mod, V's player files start from the Unique V rig framework's copies so rig "
           "deform mods keep working; the box shows only while the framework is installed, see "
           "get_state's output.unique_v_framework), wardrobe_fit (the Wardrobe tab's Fit wardrobe to, "
           "female V's group's: which of her breast sizes the refit garments fit: default, small or "
           "big; with a `group` other than female_v it is refused) and tab (deploy or export). Marks "
           "the project as changed, as typing them does.",
           built_form({{"group", any_group()},
                       {"mod_name", typed("string")},
                       {"layout", string_enum({"archive", "redmod"})},
                       {"refit_wardrobe", typed("boolean")},
                       {"unique_v_rig", typed("boolean")},
                       {"wardrobe_fit", string_enum({"default", "small", "big"})},
                       {"tab", string_enum({"deploy", "export"})}},
                      {}));
  // All properties are optional and may be combined in one call. The angles are counted from the
  // home position, so {"home": true, "yaw": 90} gives the front view whatever the camera showed
  // before. `target` is held to exactly three numbers, one per axis.
  add_tool(tools, "set_view",
           "Change the 3D preview: shading (flat, shaded or mesh; an app setting, saved in "
           "settings.toml like the toolbar's choice, so it stays across projects and restarts; "
           "get_state's view.shading reports it), reset the camera to its home position, and/or turn "
           "it to yaw degrees around the body (after home: 90 front, 0 or 180 the sides, 270 back) and "
           "pitch degrees up or down; `distance` (meters) and `target` (game coordinates, z up) aim it "
           "closer. `tab` picks the right panel's tab; while `physics` is open the body walks in place "
           "(see set_physics).",
           built_form({{"shading", string_enum({"flat", "shaded", "mesh"})},
                       {"home", typed("boolean")},
                       {"yaw", typed("number")},
                       {"pitch", typed("number")},
                       {"distance", typed("number")},
                       {"target", array_of("number", 3, 3)},
                       {"texture", typed("boolean", "show the body's skin texture")},
                       {"tab", string_enum({"body", "wardrobe", "physics", "inspector"},
                                           "the right panel's tab (\"sliders\" still names the Body tab)")}},
                      {}));
  // `pick` and `select` each take exactly two integers, submesh first: [0, 120] means vertex 120
  // of submesh 0. `half` takes three numbers, one per axis of the box. The reply already holds the
  // inspector's state, so no get_state call is needed after it.
  add_tool(tools, "set_inspector",
           "The Inspector tab's controls: pick a vertex ([submesh, index], as a click on the body "
           "does), select one (as shift-click toggles it) or clear the selection, the region tool's "
           "shape (sphere or box), radius, half ([x, y, z]), falloff, mirror, show_weights and "
           "region_id, and center_on_pick. Returns the inspector's state with the region TOML, as "
           "get_state's `inspector` does.",
           built_form({{"pick", array_of("integer", 2, 2)},
                       {"select", array_of("integer", 2, 2)},
                       {"clear_selection", typed("boolean")},
                       {"shape", string_enum({"sphere", "box"})},
                       {"radius", typed("number")},
                       {"half", array_of("number", 3, 3)},
                       {"falloff", typed("number")},
                       {"mirror", typed("boolean")},
                       {"show_weights", typed("boolean")},
                       {"region_id", typed("string")},
                       {"center_on_pick", typed("boolean")}},
                      {}));
  // The intensities may be fractions, which `integer_range` cannot express, so their range of 0 to
  // 2 stands in the text and not as schema bounds. `cloth_in_mod` takes effect together with
  // `enabled`. Seeing the result also needs the Physics tab open, which is set_view's `tab`.
  add_tool(tools, "set_physics",
           "A body group's physics, as the Physics tab sets them for the loaded body's group (`group` "
           "picks another: female_v, male_v, or an NPC body's name or depot path; saved with the "
           "project): enabled turns the jiggle on while the body walks (the Physics tab must be open "
           "for it to walk); breasts, glutes and wardrobe are intensities 0-2 (1 is the tuned amount); "
           "enabled also makes Deploy and Export write V's breast and glute physics into the mod for "
           "builds that include the group, fitted to its ticked bodies, imported ones included (NPC "
           "groups get none: see get_state's physics.build_note; "
           "output.build.physics_fitted_to_imported lists the imported bodies it is fitted to); "
           "cloth_in_mod (the tab's Enable for Wardrobe; with enabled) makes the previewed garment's "
           "loose parts swing and, with Refit wardrobe, gives the refit garments' loose parts dangle "
           "chains in the mod at the wardrobe intensity. Returns the physics state, as get_state's "
           "`physics` does (the loaded body's group; walking: the walk is fully in), with set_group "
           "and set (the group set).",
           built_form({{"group", any_group()},
                       {"enabled", typed("boolean")},
                       {"breasts", typed("number")},
                       {"glutes", typed("number")},
                       {"wardrobe", typed("number")},
                       {"cloth_in_mod", typed("boolean")}},
                      {}));
  // [SECTION] screenshot, settings, windows, dialogs, help and feedback
  add_tool(tools, "screenshot",
           "PNG of one of the app's windows as it is now, to check the preview and UI. The window must "
           "be open (see show_window).",
           built_form({{"window", any_window("Default main")}},
                      {}));
  // Leaving a path out and sending it empty are different requests: by the description an empty
  // one unlinks. To change one of the two, send that one alone.
  add_tool(tools, "set_paths",
           "Set the game folder and/or WolvenKit CLI path, as committing them in Settings does: a "
           "valid path is used, an empty or invalid one unlinks. Returns the resulting state of both.",
           built_form({{"game", typed("string")},
                       {"wolvenkit_cli", typed("string")}},
                      {}));
  // With nothing required, a call can carry a single option, and the reply lists them all in
  // either case. The range of `ui_scale` and the #rrggbb form of `garment_color` are given in
  // words, since the schema states just their types.
  add_tool(tools, "set_options",
           "Change app options as File > Settings does (saved): ui_scale (0.75-2.0), reduce_motion, "
           "colorblind, high_contrast, debug_logging, on_start (body, project or nothing), sync_body "
           "(the Body tab's checkbox; the family's sliders sync at once), blur_intimate, "
           "garment_color, mcp_on_start, check_updates_on_start. Returns all options.",
           built_form({{"ui_scale", typed("number")},
                       {"check_updates_on_start", typed("boolean")},
                       {"reduce_motion", typed("boolean")},
                       {"colorblind", typed("boolean")},
                       {"high_contrast", typed("boolean")},
                       {"debug_logging", typed("boolean")},
                       {"sync_body", typed("boolean", "share non-Chest sliders between female V's plain and "
                                          "breast-variant bodies")},
                       {"blur_intimate",
                        typed("boolean", "blur the nipples, crotch and butt in the preview")},
                       {"garment_color", typed("string", "colour garments are drawn in, #rrggbb")},
                       {"on_start", string_enum({"body", "project", "nothing"})},
                       {"mcp_on_start", typed("boolean", "start the MCP server with the app")}},
                      {}));
  // The call returns before the loaded game body has been extracted again, so wait for busy to be
  // null before using that body.
  add_tool(tools, "clear_cache",
           "Clear Cache from Settings: delete cached game files (imported bodies are kept); the loaded "
           "game body is extracted again in the background.",
           empty_form());
  // The list differs from `any_window` on purpose of its meaning: "main" is missing, as it is not
  // opened or closed this way, and "about" and "build" are added. Those two are drawn in the main
  // window, so a screenshot of them names "main". `open` defaults to true, so closing has to be
  // asked for with {"open": false}.
  add_tool(tools, "show_window",
           "Open or close the Settings, Manage Bodies, Manage Wardrobe, Edit Body (needs an imported "
           "body loaded) or File > Export > Body (export_body, needs a body loaded; its choices and "
           "what it would write are in get_state's export_body) window, close the Import Body window "
           "(import_body opens it), or open or close the Help menu's About (drawn in the main window), "
           "Check for Updates and Send Feedback (feedback: opening it captures the main window for its "
           "screenshot) dialogs, or the Build pane (build: drawn in the main window, sliding up over "
           "the right panel's tabs as BUILD does; get_state's windows.build and output.pane_open say "
           "whether it is open; its buttons are DEPLOY MOD, EXPORT... (label `Export...`), CHECK NOW, "
           "CLOSE (label `Close build pane`) and the X (label `Close (Esc)`); a screenshot of it is "
           "the main window's).",
           built_form({{"window", string_enum({"settings", "bodies", "wardrobe", "edit", "import", "about",
                                                   "updates", "export_body", "feedback", "build"})},
                       {"open", typed("boolean", "Default true")},
                       {"tab", string_enum({"general", "display", "advanced"}, "Settings tab")}},
                      {"window"}));
  // `answer` is a free string because the accepted words change with the dialog that is open;
  // get_state's `dialog` names them. Passing `dialog` as well guards the call: if another prompt
  // has come up in the meantime, the names do not match and the answer does not go to the wrong
  // one.
  add_tool(tools, "answer_dialog",
           "Press a button of the open dialog, as the user would: the unsaved-changes prompt (save, "
           "dont_save, cancel; save needs a project file, see save_project), the replace-the-mod "
           "prompt (replace, cancel), the deploy check's prompt (check_again, cancel; MOVE ASIDE and "
           "DEPLOY ANYWAY change the game folder and stay the user's), About (close, open_page), Check "
           "for Updates (close, check, download, cancel, skip; INSTALL NOW stays the user's), Send "
           "Feedback (send and try_again only to a local test server, cancel, close, new), the Import "
           "Body window (import, cancel) and Edit Body (save, cancel). get_state's `dialog` says which "
           "is open and what it takes.",
           built_form({{"answer", typed("string")},
                       {"dialog", string_enum({"unsaved", "overwrite", "conflict", "help", "feedback", "import", "edit"},
                                              "Checked against the open one; default the open one")}},
                      {"answer"}));
  // The action "send_feedback" and the tool send_feedback share a name but not an effect: this one
  // opens the window, while the tool fills in the form and sends it.
  add_tool(tools, "help_action",
           "The Help menu's actions: documentation (the user guide in the browser, written to the "
           "app's data folder first) and send_feedback (opens the Send Feedback window, as show_window "
           "feedback does; the send_feedback tool fills and sends it). Check for Updates and About are "
           "show_window's updates (which also starts a check) and about; check_updates checks without "
           "the dialog.",
           built_form({{"action", string_enum({"documentation", "send_feedback"})}},
                      {"action"}));
  // `send` defaults to true, so leaving it out asks for sending; {"title": "Test", "send": false}
  // fills the form and stops there. The limit of five images stands in the text, because the
  // bounded `array_of` sets a minimum along with the maximum. Since `images` replaces the list,
  // adding one more means sending the earlier paths again.
  add_tool(tools, "send_feedback",
           "Fill Help > Send Feedback's form (opening the window, `feedback`) and send it in the "
           "background, as SEND does: kind, title, description, contact, the three Include boxes and "
           "images (absolute PNG/JPEG paths, at most 5, 5 MB each; replaces the list). Sending is "
           "refused unless the endpoint is a local test server (TVL_FEEDBACK_URL on "
           "127.0.0.1/localhost), so agents never file real reports; send: false only fills the form. "
           "Poll get_state's feedback.state until it is sent ({id, issue_number}) or failed (kind: "
           "offline, rate_limited, rejected, server, invalid). The ui_* tools drive the same window, "
           "with the same rule for SEND.",
           built_form({{"kind", string_enum({"bug", "idea", "other"})},
                       {"title", typed("string")},
                       {"description", typed("string")},
                       {"contact", typed("string")},
                       {"include_screenshot", typed("boolean")},
                       {"include_log", typed("boolean")},
                       {"include_system", typed("boolean")},
                       {"images", array_of("string")},
                       {"send", typed("boolean", "Default true")}},
                      {}));
  // [SECTION] app window, body removal, build and export, projects, slider files, imports,
  //           conflicts, updates and the log
  add_tool(tools, "app_window",
           "The main window's title bar buttons: maximize, restore, minimize, or close (File > Exit; "
           "with unsaved changes the prompt appears, see answer_dialog). Minimized, the window draws "
           "nothing until restored (restore brings it back): screenshot and the ui_* tools that click, "
           "type or wait are refused meanwhile; the others still answer.",
           built_form({{"action", string_enum({"maximize", "restore", "minimize", "close"})}},
                      {"action"}));
  // Takes labels alone, not the depot paths or indexes that `body_reference` offers. One body is
  // still sent as an array, as in ["My body"].
  add_tool(tools, "remove_bodies",
           "Manage Bodies' - : forget imported bodies (by label, as list_bodies has them) and delete "
           "the app's copies of their files; the user's original files are untouched. Game bodies "
           "cannot be removed.",
           built_form({{"bodies", array_of("string")}},
                      {"bodies"}));
  // Three ways to call it when an archive is already in place: {} is refused, {"overwrite": true}
  // replaces it at once, and {"check": true} goes through the check and leaves the question to the
  // prompts, which answer_dialog then answers. `layout` lists the same two values as in
  // set_output, so the two enums need to change together.
  add_tool(tools, "deploy",
           "Deploy Mod: pack the bodies ticked in Manage Bodies (see set_include), with their groups' "
           "wardrobes (Refit wardrobe on: the included garments refit to the group's body) and "
           "physics, into one archive and install it into the game. Runs in the background; poll "
           "get_state. Writes into the game folder. Without `check` the build starts at once and an "
           "archive already there needs `overwrite`. With check: true it runs exactly as the Deploy "
           "button: the deploy check first, then its prompts in `dialog` (the conflict prompt, which "
           "MCP may only answer check_again or cancel, and the replace-the-mod prompt), then the "
           "build; the check's result is in get_state's deploy_check.last_check.",
           built_form({{"mod_name", typed("string")},
                       {"layout", string_enum({"archive", "redmod"})},
                       {"refit_wardrobe", typed("boolean", "sets Refit wardrobe on both V groups")},
                       {"overwrite",
                        typed("boolean", "replace an archive already there (refused otherwise)")},
                       {"check",
                        typed("boolean", "the Deploy button's path: the deploy check and its prompts first")}},
                      {}));
  // `path` is required because no file dialog is shown to ask for it. The arguments `layout` and
  // `check` of deploy are absent, as they concern an installation into the game, which this tool
  // does not touch.
  add_tool(tools, "export",
           "Export: pack the bodies ticked in Manage Bodies, with their groups' wardrobes and physics, "
           "into one .archive saved at path (does not touch the game). Runs in the background; poll "
           "get_state.",
           built_form({{"path", typed("string", "Absolute path of the .archive to write")},
                       {"mod_name", typed("string")},
                       {"refit_wardrobe", typed("boolean", "sets Refit wardrobe on both V groups")},
                       {"overwrite", typed("boolean", "replace a file already at path (refused otherwise)")}},
                      {"path"}));
  // `format` is needed just when the extension does not settle it: a path ending in .glb gives a
  // .glb by itself. Whether to poll afterwards depends on the arguments, since a .glb without
  // `include_nipples` is finished when the call returns and the other cases run in the background.
  // `overwrite` covers the companion files too, not merely the one at `path`.
  add_tool(tools, "export_body",
           "File > Export > Body: save only the loaded body with its current sliders, as a game .mesh "
           "(background, needs WolvenKit; poll get_state until busy is null) or a .glb (immediate "
           "unless include_nipples). include_morphtarget (.mesh only; female V's plain body, or an "
           "imported body that came with one) also writes the body's .morphtarget next to it (same "
           "name), rebuilt as the mod build does: its embedded base is the shaped body and its "
           "breast-size targets are the variants' shapes (their saved sliders when modified and "
           "active, else the game's). include_nipples (V's player bodies) also writes the nipple "
           "overlay the game draws over the breasts (i0_..._nipple in the genitals folder, its game "
           "file name, same folder and format), fitted to the body with Nipple Size and Protrusion, as "
           "the mod build makes it. Both are off unless given; asking for one the body cannot have "
           "fails with the reason (get_state's export_body.unavailable). show_window export_body opens "
           "the dialog instead.",
           built_form({{"path", typed("string", "Absolute path of the body file to write (.mesh or .glb)")},
                       {"format", string_enum({"mesh", "glb"}, "Default: by the path's extension")},
                       {"include_morphtarget", typed("boolean")},
                       {"include_nipples", typed("boolean")},
                       {"overwrite", typed("boolean", "replace files already there (refused otherwise)")}},
                      {"path"}));
  // `discard` is an explicit consent: with unsaved changes a plain call is refused, so work is not
  // lost by leaving an argument out. Without unsaved changes {} is enough.
  add_tool(tools, "new_project",
           "File > New Project (Ctrl+N): a fresh, unsaved project: no project file (the title shows "
           "(Unsaved)), every body at its slider set's defaults, no modified or active bodies, the "
           "output and the project's wardrobe choices as they start; the loaded body stays. Settings, "
           "imported bodies and imported garment mods stay. With unsaved changes it is refused, as the "
           "menu would ask first: save_project, or pass discard: true.",
           built_form({{"discard", typed("boolean", "drop unsaved changes")}},
                      {}));
  // Follows the same `discard` rule as new_project, but `path` is required, as there is no project
  // to fall back on.
  add_tool(tools, "open_project",
           "Open a .corv project (bodies, slider sets and values, output and view settings). With "
           "unsaved changes it is refused, as File > Open would ask first: save_project, or pass "
           "discard: true.",
           built_form({{"path", typed("string")},
                       {"discard", typed("boolean", "drop unsaved changes")}},
                      {"path"}));
  // The presence of `path` chooses between Save As and Save. A project fresh from new_project has
  // no file yet, so its first save must give a path.
  add_tool(tools, "save_project",
           "Save the current setup as a .corv project: at path (Save As), or without one to the open "
           "project's file (Save, Ctrl+S; refused when there is none).",
           built_form({{"path", typed("string")}},
                      {}));
  // Writes one slider set and not the whole setup; save_project is the tool for that. The file can
  // be read back with import_sliders.
  add_tool(tools, "export_sliders",
           "Save the loaded body's selected slider set (.corvs, with any delta files it uses) at path.",
           built_form({{"path", typed("string")}},
                      {"path"}));
  // `import` decides who confirms the choice. Without it the window opens and waits, to be
  // finished with answer_dialog's import or cancel; with {"import": true} the default selection is
  // taken and the next step is polling get_state.
  add_tool(tools, "import_body",
           "Find the known bodies a body .mesh, mod .archive or mod folder replaces. Opens the Import "
           "Body window, or with import=true imports the default selection in the background (poll "
           "get_state until busy is null).",
           built_form({{"path", typed("string")},
                       {"import", typed("boolean")}},
                      {"path"}));
  // The arguments differ in cost: `name` is applied at once, while `path` or `replaces` starts a
  // new import, so poll after those. An empty `skin` asks for the automatic texture, so leave the
  // argument out when the skin is not meant to change.
  add_tool(tools, "edit_body",
           "Edit the loaded imported body, as Body > Edit Body does: a new name applies at once; a new "
           "path or replaces imports it again in the background (poll get_state until busy is null).",
           built_form({{"name", typed("string")},
                       {"path", typed("string", "Body .mesh or mod .archive")},
                       {"replaces", typed("string", "Label or depot path of a known body")},
                       {"skin", typed("string", "Skin texture (.png or .xbm); empty for the automatic one")}},
                      {}));
  // Takes the .corvs format that export_sliders writes. The set goes into the user's config
  // folder, so it is not tied to the open project.
  add_tool(tools, "import_sliders",
           "Import a .corvs slider set into the user config folder.",
           built_form({{"path", typed("string")}},
                      {"path"}));
  // Reports through deploy_check.last_check, the same place that deploy with `check` uses, so a
  // later run of either replaces what is read there. Useful before a plain deploy, which starts
  // building without this check.
  add_tool(tools, "check_conflicts",
           "Run the deploy check without deploying: follows what the imported bodies in the build "
           "reference into the installed mods (the mods relied on, and files nothing provides), finds "
           "other body mods in the way, Vortex-managed or by hand, and checks the Unique V rig "
           "framework. Runs in the background; poll get_state until busy is null, then read "
           "deploy_check.last_check. Changes nothing.",
           empty_form());
  // Works in two steps. The first call, without arguments, looks for a version; once get_state
  // reports one as available, a second call with {"download": true} fetches it. The order matters
  // because the download needs the version found by the check.
  add_tool(tools, "check_updates",
           "Help > Check for Updates' check, now, in the background: fetches the signed update "
           "manifest, verifies it and compares versions; poll get_state's `updates` (checking, result: "
           "not_configured, up_to_date, available with version, notes, size and url, or failed with "
           "the error). With download: true (after a check found a version) it downloads the installer "
           "into the app's cache and checks its size and SHA-256, as DOWNLOAD & INSTALL does, but "
           "never installs: installing closes and replaces the app and stays the user's. Opens no "
           "dialog; show_window updates does.",
           built_form({{"download",
                        typed("boolean", "download the found update into the cache instead of checking")}},
                      {}));
  // Both limits are inclusive, so one call can ask for up to 500 lines. `lines` is optional, and
  // the schema states no default for it.
  add_tool(tools, "get_log",
           "Last lines of the app's log file: status messages, WolvenKit calls and errors.",
           built_form({{"lines", integer_range(1, 500)}},
                      {}));
  // [SECTION] widget finding and pointer input
  add_tool(tools, "ui_find",
           "The widgets on screen in a window, from the app's accessibility tree: role (button, "
           "checkbox, radiobutton, slider, spinbutton (a slider's value box), textinput, combobox, "
           "tab, listitem, label, canvas...), label, value (text fields, combo boxes), number and "
           "range (sliders), toggled (checkboxes, radio buttons, tabs, selected rows), enabled, "
           "visible (false when scrolled out of view), and rect and center in points of that window "
           "(multiply by pixels_per_point for screenshot pixels; while ui_embed_windows is on, in "
           "main-window points, with the window's origin). label matches exactly first, else by part, "
           "without case; role narrows (text matches textinput). Omit both to list everything. Rows of "
           "the garment lists that are not laid out yet (the lists draw only what is in view) are "
           "listed as offscreen; ui_click_label and ui_set_value scroll to them. The list is from the "
           "window's last frame.",
           built_form({{"window", any_window("Default main")},
                       {"label", typed("string")},
                       {"role", typed("string")},
                       {"exact", typed("boolean", "exact label matches only")}},
                      {}));
  // Coordinates are points, not screenshot pixels. At 2 pixels per point, a widget seen at pixel
  // [240, 80] is clicked at x 120, y 40, which is also what ui_find gives as its center.
  // `modifiers` is limited to three names by `array_of_enum`, whereas the other input tools take
  // free strings.
  add_tool(tools, "ui_click",
           "Click at a point (in points of the window, see ui_find) as the mouse would: a move, a "
           "press and a release on consecutive frames, through ImGui's own input; count 2 "
           "double-clicks (resets a slider), button left/right/middle, modifiers e.g. [\"shift\"]. In "
           "the main window every widget reacts exactly as to a user. In the secondary windows "
           "(settings, bodies, wardrobe, import, edit) ImGui settles pointer hits before the window's "
           "code runs, so the click is delivered as the accessibility Click to the widget under the "
           "point: plain single clicks only, unless ui_embed_windows is on, which draws those windows "
           "inside the main one and gives them the same real pointer (coordinates then in main-window "
           "points). Returns when the frames have run and the window has settled.",
           built_form({{"window", any_window()},
                       {"x", typed("number")},
                       {"y", typed("number")},
                       {"button", mouse_button()},
                       {"count", click_count()},
                       {"modifiers", array_of_enum({"ctrl", "shift", "alt"})}},
                      {"x", "y"}));
  // Each end is exactly one [x, y] pair. The lower limit of 1 for `frames` keeps at least one move
  // between press and release, without which the pointer would not be seen to travel. A higher
  // number spreads the drag over more frames.
  add_tool(tools, "ui_drag",
           "Drag from a point to a point in the main window: press, `frames` moves (default 8) and a "
           "release, for sliders and the 3D view (left orbits, right pans).",
           built_form({{"window", main_window_only()},
                       {"from", array_of("number", 2, 2)},
                       {"to", array_of("number", 2, 2)},
                       {"frames", integer_range(1, 240)},
                       {"button", mouse_button()},
                       {"modifiers", array_of("string")}},
                      {"from", "to"}));
  // The position is required because the wheel acts on what lies under the pointer, while `dx` and
  // `dy` can each be left out. The window code counts one wheel notch as 85 points
  // (`kPointsPerWheelStep`, 5 times 17), so a `dy` of 170 matches two notches.
  add_tool(tools, "ui_scroll",
           "Turn the mouse wheel over a point in the main window: dx, dy in points (positive dy "
           "scrolls the content down, as ImGui has it; over the 3D view it zooms).",
           built_form({{"window", main_window_only()},
                       {"x", typed("number")},
                       {"y", typed("number")},
                       {"dx", typed("number")},
                       {"dy", typed("number")}},
                      {"x", "y"}));
  // The tooltip delay is a rest measured in seconds (see `WindowContext::tooltip_due`), so a
  // tooltip need not be there when this call returns. That is why a wait belongs between the hover
  // and the screenshot.
  add_tool(tools, "ui_hover",
           "Move the pointer to a point in the main window without clicking, for hover states and "
           "tooltips (screenshot after a ui_wait of a few frames).",
           built_form({{"window", main_window_only()},
                       {"x", typed("number")},
                       {"y", typed("number")}},
                      {"x", "y"}));
  // There is no label or position to aim with: the text goes to whatever has the keyboard focus,
  // so a ui_click or ui_click_label on the field has to come first. Keys such as Enter are sent
  // with ui_key.
  add_tool(tools, "ui_type",
           "Type text into the focused widget of a window (click a text field or value box first).",
           built_form({{"window", any_window()},
                       {"text", typed("string")}},
                      {"text"}));
  // [SECTION] keys, labels, values, embedding, file dialogs and waits
  add_tool(tools, "ui_key",
           "Press and release a key or shortcut in a window: `Ctrl+S`, `Ctrl+Shift+S`, `Ctrl+O`, "
           "`Enter`, `Escape`, `Home`, `ArrowDown`, `A`; count repeats it.",
           built_form({{"window", any_window()},
                       {"key", typed("string")},
                       {"count", click_count()},
                       {"modifiers", array_of("string")}},
                      {"key"}));
  // Neither `label` nor `role` is marked as required, since either one can be enough to find the
  // widget. `index` settles what is left when several still match. Using labels spares the caller
  // the point coordinates, which change with layout and scrolling.
  add_tool(tools, "ui_click_label",
           "Click the widget with this label (and role) as ui_click does at its centre: menus (File, "
           "then Save), buttons, tabs (Wardrobe), checkboxes (Manage Bodies' Include boxes are "
           "`Include <body>` and `Include <group> (group)`, its group rows `<group>` and fold on a "
           "click), rows of the body and garment lists, a slider by its name (count 2 resets it). A "
           "role alone finds the only widget of that role (the one text field of a window). Several "
           "matches need role or index (ui_find lists them). A widget scrolled out of view is scrolled "
           "in first.",
           built_form({{"window", any_window()},
                       {"label", typed("string")},
                       {"role", typed("string")},
                       {"index", typed("integer")},
                       {"button", mouse_button()},
                       {"count", click_count()},
                       {"modifiers", array_of("string")}},
                      {}));
  // `value` uses the empty schema because its type follows the widget: a number for a slider, true
  // or false for a checkbox, a string for a text field or a combo box entry. Naming a type here
  // would shut out the others. `method` matters for sliders and value boxes, and its "drag" form
  // works in the main window alone.
  add_tool(tools, "ui_set_value",
           "Set a widget (by label and/or role, as ui_click_label finds it) to a value through the "
           "widget itself, as a user would: a slider or value box has the value typed into its box and "
           "Enter pressed (method type, the default), or in the main window its handle dragged there "
           "(method drag), or ImGui's SetValue action (method action); a text field is clicked, "
           "selected and retyped; a checkbox or radio button is clicked when its state differs (value "
           "true/false); a combo box is opened and the entry with that text picked; a tab or button is "
           "clicked.",
           built_form({{"window", any_window()},
                       {"label", typed("string")},
                       {"role", typed("string")},
                       {"index", typed("integer")},
                       {"value", any_value()},
                       {"method", string_enum({"type", "drag", "action"})}},
                      {"value"}));
  // `embed` is required, so a call always states which way to switch. Switching changes the
  // coordinate system of the secondary windows, so points taken from ui_find before the call no
  // longer hold and have to be fetched again.
  add_tool(tools, "ui_embed_windows",
           "Draw the secondary windows (Settings, Manage Bodies, Manage Wardrobe, Import Body, Edit "
           "Body) inside the main window instead of as windows of their own, for the length of the "
           "test: there the ui_* tools' real pointer reaches them (drags, the wheel, hovers, right- "
           "and double-clicks). Their widgets and the click coordinates are then in main-window points "
           "(ui_find gives each window's origin), and their screenshots are cut from the main window. "
           "Off again with embed: false, and whenever the MCP server stops; users never see it.",
           built_form({{"embed", typed("boolean")}},
                      {"embed"}));
  // The order is the reverse of what a user does: queue the answer first, then press the button
  // that would open the dialog. The answer is used up by one dialog, so two dialogs in a row need
  // two calls, each made before its button. `clear` takes back an answer that was not used.
  add_tool(tools, "ui_file_dialog",
           "Answers the next system file dialog the app would open (Open or Save project, Export, "
           "Export Body, Export Sliders, Import Body, Import Sliders, Import garments, the Settings "
           "folder and CLI pickers, Edit Body's pickers, Send Feedback's ADD IMAGES... and SAVE "
           "REPORT...) instead of showing it: path (one file or folder; a save dialog takes it as it "
           "is, replacing a file there), paths (several, for Import garments), or cancel. One answer, "
           "used by the next dialog only; clear: true drops it; get_state's mcp.file_dialog_queued "
           "shows it. Then press the real button with ui_click_label.",
           built_form({{"path", typed("string")},
                       {"paths", array_of("string")},
                       {"cancel", typed("boolean")},
                       {"clear", typed("boolean")}},
                      {}));
  // Conditions are waited for one after another, so {"busy_null": true, "frames": 2} waits for the
  // work to end and then for two more frames. Use `ms` for things that run by the clock, such as
  // animations, because a hidden window may get through many frames in very little time. The 55000
  // limit stands in the text, not in the schema.
  add_tool(tools, "ui_wait",
           "Wait, instead of sleeping: until busy is null (busy_null), until a widget with a label "
           "(and role) is on screen in a window (label; with gone: true until it is not), until the "
           "status line contains a text (status_contains), for a number of frames, or for ms of clock "
           "time (frames can run far faster than the clock while the window is hidden; ImGui's wheel "
           "smoothing and animations go by the clock); several conditions wait in turn. Fails after "
           "timeout_ms (default 30000, at most 55000).",
           built_form({{"window", any_window()},
                       {"busy_null", typed("boolean")},
                       {"label", typed("string")},
                       {"role", typed("string")},
                       {"gone", typed("boolean")},
                       {"status_contains", typed("string")},
                       {"frames", typed("integer")},
                       {"ms", typed("integer")},
                       {"timeout_ms", typed("integer")}},
                      {}));

  // At this point the array holds one object for each `add_tool` call above, 57 in all, which is
  // the number reserved at the top. Being a local, it is handed to the caller without copying the
  // elements.
  return tools;
}

}  // namespace tvl::mcp
