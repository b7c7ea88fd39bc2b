# Target helpers: one static library per top folder, one test program per tests/ folder,
# one benchmark program per bench/*_bench.cpp. Sources are found by glob so modules can be
# added without touching this file.

# corvane_library(NAME [FOLDER dir] DEPS targets...): builds corvane_NAME from every .cpp
# under FOLDER (default: NAME/), except app/main.cpp. Nothing is added when there are none.
# Dependencies that are not targets (yet) are skipped, so a layer can be empty.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_FOLDER}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/app/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(corvane_${name} STATIC ${sources})
  target_include_directories(corvane_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set(deps "")
  foreach(dep ${ARG_DEPS})
    if(dep STREQUAL "corvane_all_available")
      foreach(layer core platform net mcp red4 feedback update gui app)
        if(TARGET corvane_${layer})
          list(APPEND deps corvane_${layer})
        endif()
      endforeach()
    elseif(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  target_link_libraries(corvane_${name} PUBLIC ${deps})
  if(name STREQUAL "core")
    target_link_libraries(corvane_${name} PUBLIC corvane_thirdparty_core)
  endif()
endfunction()

# corvane_test_code_options(targets-or-folders...): CORVANE_TEST_CODE_OPTIONS (and, on programs,
# CORVANE_TEST_LINK_OPTIONS) on each named target and on every target defined in each named
# folder and the folders below it. A Debug build keeps its own options.
function(corvane_test_code_options)
  corvane_apply_test_options("${CORVANE_TEST_CODE_OPTIONS}" ${ARGN})
endfunction()

# corvane_test_program_options(targets...): the same with CORVANE_TEST_PROGRAM_OPTIONS, for the
# test programs and the corpus runners.
function(corvane_test_program_options)
  corvane_apply_test_options("${CORVANE_TEST_PROGRAM_OPTIONS}" ${ARGN})
endfunction()

function(corvane_apply_test_options options)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(targets "")
  foreach(item ${ARGN})
    if(TARGET ${item})
      list(APPEND targets ${item})
    elseif(IS_DIRECTORY ${item})
      get_property(subdirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
      foreach(dir ${subdirs})
        string(FIND "${dir}/" "${item}/" at)
        if(at EQUAL 0)
          get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
          list(APPEND targets ${dir_targets})
        endif()
      endforeach()
    endif()
  endforeach()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${options})
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${CORVANE_TEST_LINK_OPTIONS})
    endif()
  endforeach()
endfunction()

# The Python interpreter the tests run. A version manager's shim (pyenv's is a shell script that
# runs the manager) costs about a second before each test script and each GL test starts, so the
# interpreter it picks is named directly; set before any find_package(Python3), which takes it.
if(NOT DEFINED Python3_EXECUTABLE)
  find_program(corvane_python NAMES python3 REQUIRED)
  execute_process(COMMAND ${corvane_python} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE python_interpreter OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE python_status)
  if(python_status EQUAL 0 AND EXISTS "${python_interpreter}")
    set(Python3_EXECUTABLE ${python_interpreter} CACHE FILEPATH "The Python interpreter the tests run")
  endif()
endif()

# One GoogleTest program per folder under tests/ that holds .cpp files directly
# (tests/core/config -> test_core_config), linked to the library of its top folder and to the
# test kit its files use (the base, or the upper library over the App). Tests find generated
# tools through CORVANE_BUILD_DIR. A program's files are compiled CORVANE_TEST_UNITY_BATCH at a
# time as one unit, so the headers they share are parsed once; each file keeps its helpers in a
# namespace that no other file of its folder uses.
function(corvane_tests)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
  set(folders "")
  foreach(src ${test_sources})
    get_filename_component(dir ${src} DIRECTORY)
    list(APPEND folders ${dir})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(dir ${folders})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
    string(REPLACE "/" "_" suffix ${rel})
    string(REGEX MATCH "^[^/]+" layer ${rel})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(target test_${suffix})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    set(libs GTest::gtest_main GTest::gmock)
    if(TARGET corvane_${layer} AND NOT layer STREQUAL "testkit")
      list(APPEND libs corvane_${layer})
    endif()
    # The upper test kit (over the App) only for the programs whose files include one of its
    # headers; the others load no library of the layers above their own (cmake/testkit.cmake).
    if(TARGET corvane_testkit_base)
      corvane_testkit_for(kit ${sources})
      list(APPEND libs ${kit})
    endif()
    target_link_libraries(${target} PRIVATE ${libs})
    # the shared sample games are generated by the generator program (testkit/lib/sample_game_cache.h)
    if(TARGET corvane-sample-game)
      add_dependencies(${target} corvane-sample-game)
    endif()
    corvane_test_program_options(${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANE_TEST_UNITY_BATCH})
    target_compile_definitions(${target} PRIVATE
      CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
    # A folder named gl holds OpenGL tests: listed and run on a private X server of the
    # end-to-end harness (Mesa's llvmpipe), one per test process.
    if(rel MATCHES "(^|/)gl$")
      set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
        ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/testkit/e2e/with_display.py)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                 ENVIRONMENT_MODIFICATION "CORVANE_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
  endforeach()

  # The include order of the source folders, and the checker itself on planted includes.
  set(layering ${CMAKE_SOURCE_DIR}/tests/layering_test.py)
  add_test(NAME layering COMMAND ${Python3_EXECUTABLE} ${layering} ${CMAKE_SOURCE_DIR})
  add_test(NAME layering_reports_planted_includes COMMAND ${Python3_EXECUTABLE} ${layering} --self-test)
endfunction()

# bench/NAME_bench.cpp -> NAME_bench, linked to every library and the test kit.
function(corvane_benchmarks)
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
  # No test runs a benchmark, so a plain build leaves them out (about a tenth of a clean
  # build's compiling): each is built by its own name, all of them by the target benchmarks.
  add_custom_target(benchmarks)
  foreach(src ${bench_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} EXCLUDE_FROM_ALL ${src})
    add_dependencies(benchmarks ${name})
    set(libs benchmark::benchmark)
    foreach(layer testkit testkit_base app gui update feedback red4 mcp net platform core)
      if(TARGET corvane_${layer})
        list(APPEND libs corvane_${layer})
      endif()
    endforeach()
    target_link_libraries(${name} PRIVATE ${libs})
  endforeach()
  if(TARGET glb_bench AND TARGET TinyGLTF::TinyGLTF)
    target_link_libraries(glb_bench PRIVATE TinyGLTF::TinyGLTF)
    target_compile_definitions(glb_bench PRIVATE CORVANE_BENCH_TINYGLTF)
  endif()
endfunction()

# corvane_unity_builds(targets...): each target's files compiled CORVANE_UNITY_BATCH at a time as
# one unit, so the headers and templates they share are parsed and instantiated once per batch
# rather than once per file. Files with options of their own (the refit's -O3, a definition of
# the build folder) are compiled alone. Every file keeps its file-local helpers under names no
# other file of its target uses.
# Sixteen rather than eight: each unit of the app's spent half its time on the headers and
# templates every unit shares (its PCH covers the App record, not the rest), so the app's units
# took about half the CPU in batches of sixteen, with two cores still kept busy.
set(CORVANE_UNITY_BATCH 16 CACHE STRING "Library and tool files compiled together as one unit (1: each file alone)")
function(corvane_unity_builds)
  if(CORVANE_UNITY_BATCH EQUAL 1)
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH})
    endif()
  endforeach()
endfunction()
