# velmora_embedded_sources(<out var>)
#
# The files compiled into the program, the same on every OS: the three images
# and the font, each as a generated C++ source (cmake/embed.cmake) that
# src/embedded.hpp declares. Sets <out var> to those sources.
function(velmora_embedded_sources out_var)
  # The font is the build machine's, also when cross-compiling: it is data,
  # not a library, so the cross build's search roots do not apply.
  find_file(DEJAVU_SANS_TTF DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(sources)
  foreach(pair "dejavu_sans_ttf=${DEJAVU_SANS_TTF}" "icon_png=${CMAKE_SOURCE_DIR}/assets/icon.png"
               "logo_png=${CMAKE_SOURCE_DIR}/assets/logo.png"
               "launcher_bg_png=${CMAKE_SOURCE_DIR}/assets/launcher-bg.png")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 symbol)
    list(GET pair 1 input)
    set(output ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
      DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
      COMMENT "Embedding ${input}" VERBATIM)
    list(APPEND sources ${output})
  endforeach()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
