# Third-party libraries, all from Debian's packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(TBB REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
# glTF peer of the GLB benchmark only; never linked into the program or its tests.
find_package(TinyGLTF QUIET)
find_package(Boost REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)

# core: text, numbers, files (and their SHA-256), channels, workers, JSON, PNG decoding, logging facade; slider sets,
# morph, refit.
add_library(corvane_thirdparty_core INTERFACE)
target_link_libraries(corvane_thirdparty_core INTERFACE
  fmt::fmt nlohmann_json::nlohmann_json TBB::tbb ICU::uc ICU::i18n PkgConfig::TOMLPP Threads::Threads PNG::PNG
  OpenSSL::Crypto)
target_include_directories(corvane_thirdparty_core SYSTEM INTERFACE /usr/include/glm)

# platform: the system random source.
add_library(corvane_thirdparty_platform INTERFACE)
target_link_libraries(corvane_thirdparty_platform INTERFACE OpenSSL::Crypto)

# net: the HTTP client.
add_library(corvane_thirdparty_net INTERFACE)
target_link_libraries(corvane_thirdparty_net INTERFACE CURL::libcurl)

# feedback: ZIP (deflate, CRC-32), screenshot PNG.
add_library(corvane_thirdparty_feedback INTERFACE)
target_link_libraries(corvane_thirdparty_feedback INTERFACE ZLIB::ZLIB PNG::PNG)

# update: SHA-256 and Ed25519.
add_library(corvane_thirdparty_update INTERFACE)
target_link_libraries(corvane_thirdparty_update INTERFACE OpenSSL::Crypto)

# mcp: the loopback HTTP server (Boost.Beast).
add_library(corvane_thirdparty_mcp INTERFACE)
target_link_libraries(corvane_thirdparty_mcp INTERFACE Boost::headers)

# gui and app: SDL2, GL through libepoxy, Dear ImGui (built here from Debian's sources), spdlog, stb, libpng.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
set(IMGUI_BACKENDS_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(corvane_imgui_backends STATIC
  ${IMGUI_BACKENDS_DIR}/imgui_impl_sdl.cpp ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(corvane_imgui_backends SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(corvane_imgui_backends PUBLIC PkgConfig::IMGUI PkgConfig::SDL2 PkgConfig::EPOXY)
target_compile_options(corvane_imgui_backends PRIVATE -w)
# The OpenGL3 renderer loads GL through libepoxy like the rest of the program, not through its
# own bundled gl3w loader (one loader, one set of function pointers per context).
set_source_files_properties(${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp PROPERTIES
  COMPILE_DEFINITIONS IMGUI_IMPL_OPENGL_LOADER_CUSTOM
  COMPILE_OPTIONS "-include;epoxy/gl.h")

add_library(corvane_thirdparty_gui INTERFACE)
target_link_libraries(corvane_thirdparty_gui INTERFACE corvane_imgui_backends spdlog::spdlog PNG::PNG)
target_include_directories(corvane_thirdparty_gui SYSTEM INTERFACE /usr/include/stb)
target_compile_definitions(corvane_thirdparty_gui INTERFACE SPDLOG_FMT_EXTERNAL)
