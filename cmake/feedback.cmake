# Build setting of feedback reports.
#   CORVANE_FEEDBACK_TOKEN  the access key the feedback endpoint expects in "x-app-key": three
#                           lower-case letters, a hyphen, two lower-case letters, a hyphen and 32
#                           lower-case hex digits. Empty (the default): this build cannot send
#                           reports; saving them as a ZIP still works.
# It is compiled into the one source file that returns it, never committed, logged or shown.
set(CORVANE_FEEDBACK_TOKEN "" CACHE STRING "Access key of the feedback endpoint (empty: sending is off)")

if(NOT CORVANE_FEEDBACK_TOKEN STREQUAL "" AND NOT CORVANE_FEEDBACK_TOKEN MATCHES "^[a-z][a-z][a-z]-[a-z][a-z]-[0-9a-f]+$")
  message(FATAL_ERROR "CORVANE_FEEDBACK_TOKEN must look like abc-de- followed by 32 lower-case hex digits")
endif()
string(LENGTH "${CORVANE_FEEDBACK_TOKEN}" feedback_token_length)
if(NOT feedback_token_length EQUAL 0 AND NOT feedback_token_length EQUAL 39)
  message(FATAL_ERROR "CORVANE_FEEDBACK_TOKEN must look like abc-de- followed by 32 lower-case hex digits")
endif()

set_source_files_properties(${CMAKE_SOURCE_DIR}/feedback/key.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_FEEDBACK_TOKEN=\"${CORVANE_FEEDBACK_TOKEN}\"")
