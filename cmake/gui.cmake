# The GUI layer's embedded assets: the three fonts (from the npm packages that scripts/setup.sh
# fetches into .deps/fonts) and the program icon (assets/icon.png) become byte arrays compiled
# into corvane_gui. Included from the top CMakeLists.txt after the libraries are defined.
if(NOT TARGET corvane_gui)
  return()
endif()

set(CORVANE_FONT_DIR ${CMAKE_SOURCE_DIR}/.deps/fonts CACHE PATH "Folder holding the unpacked font npm packages")

# corvane_find_font(VAR file-name): the one TTF of that name below CORVANE_FONT_DIR.
function(corvane_find_font var name)
  file(GLOB_RECURSE found ${CORVANE_FONT_DIR}/*/${name})
  if(NOT found)
    message(FATAL_ERROR "${name} not found under ${CORVANE_FONT_DIR}; run scripts/setup.sh")
  endif()
  list(GET found 0 first)
  set(${var} ${first} PARENT_SCOPE)
endfunction()

corvane_find_font(rajdhani_medium Rajdhani_500Medium.ttf)
corvane_find_font(rajdhani_bold Rajdhani_700Bold.ttf)
corvane_find_font(share_tech_mono ShareTechMono_400Regular.ttf)

set(embedded_dir ${CMAKE_BINARY_DIR}/gui_embedded)
set(embedded_sources "")
foreach(asset
    "tvl_gui_font_rajdhani_medium|${rajdhani_medium}"
    "tvl_gui_font_rajdhani_bold|${rajdhani_bold}"
    "tvl_gui_font_share_tech_mono|${share_tech_mono}"
    "tvl_gui_app_icon_png|${CMAKE_SOURCE_DIR}/assets/icon.png")
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 symbol)
  list(GET parts 1 input)
  set(output ${embedded_dir}/${symbol}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${embedded_dir}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  list(APPEND embedded_sources ${output})
endforeach()
target_sources(corvane_gui PRIVATE ${embedded_sources})
set_source_files_properties(${embedded_sources} PROPERTIES COMPILE_OPTIONS "-w")

# The offline user guide's page (assets/guide/index.html), compiled into corvane_app.
if(TARGET corvane_app)
  set(guide_output ${embedded_dir}/tvl_app_user_guide_html.cpp)
  add_custom_command(OUTPUT ${guide_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${embedded_dir}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/assets/guide/index.html -DOUTPUT=${guide_output}
            -DSYMBOL=tvl_app_user_guide_html -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/assets/guide/index.html ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "Embedding tvl_app_user_guide_html"
    VERBATIM)
  target_sources(corvane_app PRIVATE ${guide_output})
  set_source_files_properties(${guide_output} PROPERTIES COMPILE_OPTIONS "-w")
endif()
