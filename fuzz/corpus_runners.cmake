# Each fuzz target built with the normal compiler as <name>_corpus: fuzz/corpus_runner.cpp's main
# feeds every file of fuzz/corpus/<name>/ to the target once, and CTest runs it as fuzz_<name>.
# A change that breaks a target (or a reader over an input that once found a fault) fails the
# suite in seconds, without clang.
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
# The runner's main is compiled once and linked into every runner.
add_library(corvane_corpus_runner OBJECT ${CMAKE_SOURCE_DIR}/fuzz/corpus_runner.cpp)
corvane_test_program_options(corvane_corpus_runner)
foreach(name ${CORVANE_FUZZ_TARGETS})
  add_executable(${name}_corpus ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp $<TARGET_OBJECTS:corvane_corpus_runner>)
  target_include_directories(${name}_corpus PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name}_corpus PRIVATE corvane_app)
  corvane_test_program_options(${name}_corpus)
  # The test kit's upper library holds the App record and the common headers in its precompiled
  # header, built over the same libraries: each runner loads it instead of parsing them.
  if(CORVANE_PCH AND TARGET corvane_testkit)
    get_target_property(kit_type corvane_testkit TYPE)
    if(kit_type STREQUAL "STATIC_LIBRARY")
      target_precompile_headers(${name}_corpus REUSE_FROM corvane_testkit)
    endif()
  endif()
  add_test(NAME fuzz_${name} COMMAND ${name}_corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
endforeach()

# The seed maker (fuzz/make_seeds.cpp), built only when asked for.
add_executable(fuzz_seeds EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp)
target_include_directories(fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fuzz_seeds PRIVATE corvane_testkit corvane_app)
corvane_test_code_options(fuzz_seeds)
target_compile_definitions(fuzz_seeds PRIVATE CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
if(TARGET corvane-sample-game)
  add_dependencies(fuzz_seeds corvane-sample-game)
endif()
