# Build setting of the project's web page, which About's PROJECT PAGE and the agents' answer
# "open_page" open in the browser.
#   CORVANE_PROJECT_PAGE  an https address: host[:port] and an optional path of plain characters.
# The default host is a reserved ".invalid" name, so a build without the setting sends no one to
# someone else's site. It is compiled into the one source file that returns it.
set(CORVANE_PROJECT_PAGE "https://corvane.invalid/" CACHE STRING "Web address of the project's page (https)")

if(NOT CORVANE_PROJECT_PAGE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "CORVANE_PROJECT_PAGE must be an https address: https://host[:port][/path]")
endif()

set_source_files_properties(${CMAKE_SOURCE_DIR}/app/kit/settings/project_page.cpp PROPERTIES
  COMPILE_DEFINITIONS "CORVANE_PROJECT_PAGE=\"${CORVANE_PROJECT_PAGE}\"")
