# The fuzz targets: fuzz/<name>_fuzz.cpp each, over the corpus fuzz/corpus/<name>/ and, when
# there is one, the dictionary fuzz/<name>.dict. Read by the fuzz-only configure (fuzz/) and by
# the normal build's corpus runners (fuzz/corpus_runners.cmake); scripts/fuzz.sh runs them all.
file(GLOB corvane_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
set(CORVANE_FUZZ_TARGETS "")
foreach(source ${corvane_fuzz_sources})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  list(APPEND CORVANE_FUZZ_TARGETS ${name})
endforeach()
list(SORT CORVANE_FUZZ_TARGETS)
