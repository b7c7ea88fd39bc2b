# Precompiled headers for the targets whose files parse the same headers over and over: most of
# a library file's compile time is parsing (an app file spent 6.6 of its 8.8 s there, the App
# record's header alone 6.9 s), so each of these targets parses its shared headers once into a
# .gch and every file loads that instead.
#
# A PCH is included into every file of its target, so a file that forgets one of its own
# includes still compiles with it: -DCORVANE_PCH=OFF builds without them and checks every file's
# includes as written (the layering test reads the #include lines, never the PCH).
#
# The compiler cache still hits with a PCH (the manual's "Precompiled headers" section): CMake
# includes the PCH with -include, and ccache is told that the PCH's macros and time macros cannot
# change its answer (sloppiness, set on the launcher in the top CMakeLists.txt).

# CMake marks a PCH as a system header for GCC, which would hide every warning in the program's
# own headers it holds: a build with the PCH warns exactly where one without it does.
set(CMAKE_PCH_PROLOGUE "")

# The standard and third-party headers nearly every file of the program's libraries includes,
# with what each costs to parse on its own: nlohmann/json 1.9 s, fmt 1.0 s.
set(corvane_pch_common
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <expected>
  <filesystem> <functional> <initializer_list> <limits> <map> <memory> <mutex> <optional> <span>
  <string> <string_view> <system_error> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <glm/vec2.hpp> <glm/vec3.hpp> <glm/vec4.hpp> <glm/mat4x4.hpp> <glm/gtc/quaternion.hpp>)

# corvane_precompiled_headers(): a PCH for the program's big libraries (the app's holds the App
# record, which four files in five include), one for the test kit's base that its upper library
# and its tools reuse, and one for the test programs, all built with the same options, that each
# of them reuses.
function(corvane_precompiled_headers)
  if(NOT CORVANE_PCH)
    return()
  endif()
  # corvane_core's files include few of these: loading its PCH cost more than parsing them.
  if(TARGET corvane_red4)
    target_precompile_headers(corvane_red4 PRIVATE ${corvane_pch_common})
  endif()
  if(TARGET corvane_app)
    target_precompile_headers(corvane_app PRIVATE ${corvane_pch_common} <deque> <set> <thread>
                              <unordered_set> <imgui.h> [["app/base/app.h"]])
    # The embedded user guide is one byte array: nothing to parse. With the PCH, GCC 12 inlines
    # the other two differently and reports a std::string copy out of the bounds of its
    # small-string buffer (-Warray-bounds), which it is not. All three are compiled alone, outside
    # the app's batches.
    set_source_files_properties(${CMAKE_BINARY_DIR}/gui_embedded/tvl_app_user_guide_html.cpp
                                ${CMAKE_SOURCE_DIR}/app/bodies/groups.cpp
                                ${CMAKE_SOURCE_DIR}/app/updates/updates_window.cpp
                                TARGET_DIRECTORY corvane_app PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                                        SKIP_UNITY_BUILD_INCLUSION ON)
    # The program's main file, compiled with the app's options, parsed the same headers for 15 s.
    if(TARGET corvane)
      target_precompile_headers(corvane REUSE_FROM corvane_app)
    endif()
  endif()

  # The test kit, its tools and the test programs are compiled with the same options
  # (CORVANE_TEST_CODE_OPTIONS), so each group shares a PCH: one for the targets over the GUI
  # layer, whose SDL2 flags define _REENTRANT (which the standard headers read, so GCC uses no
  # PCH made without it, nor the other way round), one for the others (the test kit's base, the
  # stand-in, the tests of the layers under the GUI).
  if(TARGET corvane_testkit_base)
    target_precompile_headers(corvane_testkit_base PRIVATE ${corvane_pch_common})
    set(kit_owner_gui corvane_testkit_base)
    get_target_property(upper_type corvane_testkit TYPE)
    if(upper_type STREQUAL "STATIC_LIBRARY")
      # Most of its files, and the tools over it, include the App record (a headless App, the
      # hosts): its PCH holds it as the app's does.
      target_precompile_headers(corvane_testkit PRIVATE ${corvane_pch_common} <deque> <set> <thread>
                                <unordered_set> <imgui.h> [["app/base/app.h"]])
      set(kit_owner_gui corvane_testkit)
    endif()
    get_property(subdirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
    foreach(dir ${subdirs})
      if(NOT dir MATCHES "^${CMAKE_SOURCE_DIR}/testkit/")
        continue()
      endif()
      get_property(tools DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(tool ${tools})
        # A tool over the GUI (the hosts, each one file that includes the App record) loads the
        # upper PCH whatever its size: it parsed the App's headers for 10-28 s. Of the others,
        # only tools of several files pay back loading the base's PCH.
        get_target_property(type ${tool} TYPE)
        if(NOT type STREQUAL "EXECUTABLE")
          continue()
        endif()
        get_target_property(sources ${tool} SOURCES)
        list(LENGTH sources count)
        corvane_over_gui(${tool} over_gui)
        if(over_gui)
          target_precompile_headers(${tool} REUSE_FROM ${kit_owner_gui})
        elseif(count GREATER 2)
          target_precompile_headers(${tool} REUSE_FROM corvane_testkit_base)
        endif()
      endforeach()
    endforeach()
  endif()
  # test_red4_pipeline meets the same false -Warray-bounds of GCC 12 as the app's two files and
  # parses its headers itself.
  get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER tests INCLUDE REGEX "^test_")
  list(REMOVE_ITEM tests test_red4_pipeline)
  # The app's test programs, whose files mostly include the App record, share a PCH holding it; the
  # others share one of the common headers, one group for those over the GUI layer's third-party
  # libraries (compiled with their flags, such as SDL2's -D_REENTRANT, which a PCH must match) and
  # one for the rest.
  set(app_tests "")
  set(gui_tests "")
  set(plain_tests "")
  foreach(test ${tests})
    corvane_over_gui(${test} over_gui)
    if(test MATCHES "^test_app")
      list(APPEND app_tests ${test})
    elseif(over_gui)
      list(APPEND gui_tests ${test})
    else()
      list(APPEND plain_tests ${test})
    endif()
  endforeach()
  corvane_shared_pch("${plain_tests}" ${corvane_pch_common} <gtest/gtest.h> <gmock/gmock.h>)
  corvane_shared_pch("${gui_tests}" ${corvane_pch_common} <gtest/gtest.h> <gmock/gmock.h>)
  corvane_shared_pch("${app_tests}" ${corvane_pch_common} <gtest/gtest.h> <gmock/gmock.h> <deque> <set> <thread>
                     <unordered_set> <imgui.h> [["app/base/app.h"]])
endfunction()

# corvane_shared_pch("targets" headers...): the first target compiles a PCH of the headers, the
# others (built with the same options) reuse it.
function(corvane_shared_pch targets)
  if(NOT targets)
    return()
  endif()
  list(POP_FRONT targets owner)
  target_precompile_headers(${owner} PRIVATE ${ARGN})
  foreach(target ${targets})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

# corvane_over_gui(TARGET OUT): whether TARGET links a library over the GUI layer's third-party
# libraries (and so compiles with their flags).
function(corvane_over_gui target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(${out} FALSE PARENT_SCOPE)
  foreach(lib corvane_testkit corvane_app corvane_gui corvane_thirdparty_gui PkgConfig::SDL2)
    if(lib IN_LIST libs)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
