# Build settings of the update and feedback services. Each is compiled into the one source file
# that reads it, so changing a setting rebuilds only that file.
#   CORVANE_UPDATE_PUBLIC_KEY  the publisher's Ed25519 key for update manifests (64 lower-case hex
#                              digits); empty trusts no manifest.
#   CORVANE_UPDATE_HOST        host[:port] serving https://<host>/corvane/latest.json
#   CORVANE_FEEDBACK_HOST      host[:port] receiving https://<host>/v1/report
# The default hosts are reserved ".invalid" names: such a build makes no update check and its
# reports reach no one's server.
set(CORVANE_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key of update manifests (64 lower-case hex digits)")
set(CORVANE_UPDATE_HOST "updates.corvane.invalid" CACHE STRING "Host of the update manifest")
set(CORVANE_FEEDBACK_HOST "feedback.corvane.invalid" CACHE STRING "Host of the feedback endpoint")

if(NOT CORVANE_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT CORVANE_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "CORVANE_UPDATE_PUBLIC_KEY must be 64 lower-case hexadecimal digits")
endif()
string(LENGTH "${CORVANE_UPDATE_PUBLIC_KEY}" update_key_length)
if(NOT update_key_length EQUAL 0 AND NOT update_key_length EQUAL 64)
  message(FATAL_ERROR "CORVANE_UPDATE_PUBLIC_KEY must be 64 lower-case hexadecimal digits")
endif()
foreach(host_setting CORVANE_UPDATE_HOST CORVANE_FEEDBACK_HOST)
  if(NOT ${host_setting} MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${host_setting} must be a host name with an optional :port")
  endif()
endforeach()

set_source_files_properties(${CMAKE_SOURCE_DIR}/update/signature.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_UPDATE_PUBLIC_KEY=\"${CORVANE_UPDATE_PUBLIC_KEY}\"")
set_source_files_properties(${CMAKE_SOURCE_DIR}/net/endpoints.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_UPDATE_HOST=\"${CORVANE_UPDATE_HOST}\";CORVANE_FEEDBACK_HOST=\"${CORVANE_FEEDBACK_HOST}\"")
