# libFuzzer target over the glTF animation reader and pose sampling, compiled with clang++ by
# its own command like the GLB fuzzer. Included from fuzz/CMakeLists.txt; run with
#   build/anim_fuzz -max_total_time=600 -max_len=65536 -dict=fuzz/anim.dict <scratch corpus> fuzz/corpus/anim
set(anim_fuzz_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/anim_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/red4/anim/anim.cpp
  ${CMAKE_SOURCE_DIR}/red4/anim/pose.cpp
  ${CMAKE_SOURCE_DIR}/red4/glb/container.cpp
  ${CMAKE_SOURCE_DIR}/red4/error.cpp
  ${CMAKE_SOURCE_DIR}/core/base/json.cpp
  ${CMAKE_SOURCE_DIR}/core/base/text.cpp)
set(anim_fuzz_headers
  ${CMAKE_CURRENT_SOURCE_DIR}/anim_exercise.h
  ${CMAKE_CURRENT_SOURCE_DIR}/compat/expected
  ${CMAKE_SOURCE_DIR}/red4/anim/anim.h
  ${CMAKE_SOURCE_DIR}/red4/anim/pose.h
  ${CMAKE_SOURCE_DIR}/red4/glb/container.h
  ${CMAKE_SOURCE_DIR}/red4/glb/json_fields.h
  ${CMAKE_SOURCE_DIR}/red4/error.h
  ${CMAKE_SOURCE_DIR}/core/base/json.h)

corvane_fuzzer(anim_fuzz "Building the animation fuzzer with clang++"
               SOURCES ${anim_fuzz_sources} HEADERS ${anim_fuzz_headers})
