# The test kit's two libraries, split by file lists (testkit/lib is one folder):
#
# corvane_testkit_base: the files that need neither the app nor the GUI, network, agent server,
# feedback or update layers, directly or through the headers they include: the sample games and
# their resources, the stand-in's control file, temporary folders, log capture, a loopback HTTP
# server. The WolvenKit stand-in, the sample game generator and the test programs of the layers
# under the app link it alone, so they load no window, GL or HTTP client library (each of those
# cost a started process milliseconds in the dynamic loader, and the stand-in runs hundreds of
# times per build test).
#
# corvane_testkit: everything else (a headless App, fake host contexts, the GUI control channel,
# the update signer, the warm pipeline caches), over the base and every library.
#
# A new file of testkit/lib joins the upper library unless it is named here: a file listed here
# includes no header of the upper library nor of app/, gui/, net/, mcp/, feedback/ or update/
# (sample_game_heads.cpp takes the head meshes' depot paths, constants, from app/preview/head.h).
set(corvane_testkit_base_files
  body_fixture config_fixtures ended_process env_override game_tree glb_builder golden_hashes
  held_port humanoid_mesh log_capture long_string_json loopback_http_server morphtarget_builder
  odd_files rdar_writer recording_opener resource_format
  sample_game sample_game_animations sample_game_bodies sample_game_body_mod sample_game_cache
  sample_game_cloth sample_game_cyberware sample_game_garments sample_game_grid sample_game_heads
  sample_game_meshes sample_game_mods sample_game_mods_in_the_way sample_game_physics
  sample_game_players sample_game_skin_fixtures sample_game_textures sample_garment_copies
  sample_import_sources sample_slider_sets temp_folder walk_builder wolvenkit_control)
# The base's headers that have no source file of their own.
set(corvane_testkit_base_header_only file_lock sample_game_builder)
# The upper library's files that need only a layer a program links anyway (the update signer:
# update/, for tests/update): compiled alone, outside the batches of files over the App, so that
# linking one of them pulls in no App.
set(corvane_testkit_upper_alone update_signer)

set(testkit_lib ${CMAKE_SOURCE_DIR}/testkit/lib)
file(GLOB testkit_sources CONFIGURE_DEPENDS ${testkit_lib}/*.cpp)
set(testkit_base_sources "")
foreach(name ${corvane_testkit_base_files})
  if(EXISTS ${testkit_lib}/${name}.cpp)
    list(APPEND testkit_base_sources ${testkit_lib}/${name}.cpp)
  endif()
endforeach()
set(testkit_upper_sources ${testkit_sources})
list(REMOVE_ITEM testkit_upper_sources ${testkit_base_sources})

add_library(corvane_testkit_base STATIC ${testkit_base_sources})
target_include_directories(corvane_testkit_base PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(corvane_testkit_base PUBLIC corvane_red4 corvane_platform corvane_core Boost::headers)
# The stand-in and the shared sample games are found in this build folder when CORVANE_BUILD_DIR
# is not set, so a test program started from any folder finds them (only these two files hold
# the path, so the rest of the test kit stays shared through the compiler cache).
set_source_files_properties(${testkit_lib}/wolvenkit_control.cpp ${testkit_lib}/sample_game_cache.cpp
                            TARGET_DIRECTORY corvane_testkit_base
                            PROPERTIES COMPILE_DEFINITIONS CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")

if(testkit_upper_sources)
  add_library(corvane_testkit STATIC ${testkit_upper_sources})
  target_include_directories(corvane_testkit PUBLIC ${CMAKE_SOURCE_DIR})
  set(testkit_upper_deps corvane_testkit_base)
  foreach(layer app gui update feedback red4 mcp net platform core)
    if(TARGET corvane_${layer})
      list(APPEND testkit_upper_deps corvane_${layer})
    endif()
  endforeach()
  target_link_libraries(corvane_testkit PUBLIC ${testkit_upper_deps})
  foreach(name ${corvane_testkit_upper_alone})
    if(EXISTS ${testkit_lib}/${name}.cpp)
      set_source_files_properties(${testkit_lib}/${name}.cpp TARGET_DIRECTORY corvane_testkit
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
else()
  add_library(corvane_testkit INTERFACE)
  target_link_libraries(corvane_testkit INTERFACE corvane_testkit_base)
endif()

# corvane_testkit_for(OUT sources...): the test kit library files `sources` need: the base when
# every test kit header they include (#include "testkit/lib/NAME.h"), directly or through the
# headers of tests/ they include, belongs to it; else the upper library. The files read are
# configure dependencies, so an include added later chooses again.
function(corvane_testkit_for out)
  set(base_headers ${corvane_testkit_base_files} ${corvane_testkit_base_header_only})
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending src)
    if(src IN_LIST seen OR NOT EXISTS ${src})
      continue()
    endif()
    list(APPEND seen ${src})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(STRINGS ${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(testkit/lib|tests)/[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" header "${line}")
      if(header MATCHES "^tests/")
        list(APPEND pending ${CMAKE_SOURCE_DIR}/${header})
        continue()
      endif()
      string(REGEX REPLACE "^testkit/lib/(.+)\\.h$" "\\1" name "${header}")
      if(NOT name IN_LIST base_headers)
        set(${out} corvane_testkit PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endwhile()
  set(${out} corvane_testkit_base PARENT_SCOPE)
endfunction()
