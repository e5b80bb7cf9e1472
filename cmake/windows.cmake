# What only the Windows build has, cross-compiled with
# cmake/mingw-w64-x86_64.cmake (scripts/build-windows): the sysroot's
# libraries, the program's icon, and how the tests run under Wine. The
# targets themselves are described once, in CMakeLists.txt.

# A sysroot of another key (a library's version changed): forget everything
# found in the old one, so that it is looked up in the new one.
if(DEFINED CACHE{VELMORA_WIN_SYSROOT_FOUND_IN} AND NOT VELMORA_WIN_SYSROOT_FOUND_IN STREQUAL VELMORA_WIN_SYSROOT)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(var ${cached})
    string(FIND "$CACHE{${var}}" "${VELMORA_WIN_SYSROOT_FOUND_IN}" at)
    if((NOT at EQUAL -1 AND NOT var STREQUAL "VELMORA_WIN_SYSROOT_FOUND_IN") OR var MATCHES "^__pkg_config_checked_")
      unset(${var} CACHE)
    endif()
  endforeach()
endif()
set(VELMORA_WIN_SYSROOT_FOUND_IN "${VELMORA_WIN_SYSROOT}" CACHE INTERNAL "The sysroot the found packages lie in")

# Windows 7 is the oldest system with every call the launcher makes.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)

# The shell's icon, a resource in seven sizes made from the same icon.png
# that is embedded for the window, by ImageMagick (which the tests use too).
enable_language(RC)
find_program(VELMORA_IMAGEMAGICK_CONVERT convert REQUIRED)
set(VELMORA_ICO ${CMAKE_BINARY_DIR}/generated/velmora-launcher.ico)
add_custom_command(OUTPUT ${VELMORA_ICO}
  COMMAND ${VELMORA_IMAGEMAGICK_CONVERT} ${CMAKE_SOURCE_DIR}/assets/icon.png
          -define icon:auto-resize=256,128,64,48,32,24,16 ${VELMORA_ICO}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/icon.png
  COMMENT "Making the program's icon resource" VERBATIM)
add_library(launcher_icon OBJECT src/icon_win32.rc ${VELMORA_ICO})
target_include_directories(launcher_icon PRIVATE ${CMAKE_BINARY_DIR}/generated)
set_source_files_properties(src/icon_win32.rc PROPERTIES OBJECT_DEPENDS ${VELMORA_ICO})

# ---- tests under Wine ------------------------------------------------------------

# Tests are listed when ctest starts, inside the Wine session, not while
# building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Every Windows test program and helper: a crash must end it with a failing
# exit code (see the file).
set(VELMORA_CRASH_EXIT ${CMAKE_SOURCE_DIR}/tests/support/crash_exit_win32.cpp)

# The test HTTP server: cpp-httplib over Winsock, header-only
# (scripts/windows-httplib). Its TLS runs on the Wine host, in a native
# front built here with the host's compiler and OpenSSL
# (tests/support/http_server_tls_win32.cpp says why).
set(VELMORA_WIN_HTTPLIB "" CACHE PATH "Folder of the header-only httplib.h (scripts/windows-httplib)")
if(NOT EXISTS "${VELMORA_WIN_HTTPLIB}/httplib.h")
  message(FATAL_ERROR "VELMORA_WIN_HTTPLIB must name the folder of a header-only httplib.h (scripts/windows-httplib)")
endif()
find_program(VELMORA_HOST_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TLS_FRONT ${CMAKE_BINARY_DIR}/native/tls_front)
set(TLS_FRONT_SOURCES ${CMAKE_SOURCE_DIR}/tests/native/tls_front.cpp ${CMAKE_SOURCE_DIR}/tests/support/self_signed_cert.cpp)
add_custom_command(OUTPUT ${TLS_FRONT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/native
  COMMAND ${VELMORA_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -pthread -I${CMAKE_SOURCE_DIR}/tests
    ${TLS_FRONT_SOURCES} -lssl -lcrypto -o ${TLS_FRONT}
  DEPENDS ${TLS_FRONT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/http_server.hpp
  COMMENT "Building the native TLS front of the test HTTPS server" VERBATIM)
add_custom_target(tls_front DEPENDS ${TLS_FRONT})
add_library(wine_test_server INTERFACE)
# A third party header: its warnings are not ours to fix.
target_include_directories(wine_test_server SYSTEM INTERFACE ${VELMORA_WIN_HTTPLIB})
target_compile_definitions(wine_test_server INTERFACE VELMORA_TLS_FRONT="${TLS_FRONT}")
add_dependencies(wine_test_server tls_front)

# Tests that need a display, label display: driven from the Linux side
# (tests/wine) by launcher_wine_tests of a Linux build of this tree, which
# starts Xvfb and, on it, a Wine session in a prefix of this build folder of
# their own (the other tests' session has no display on purpose). They take
# turns in that prefix.
set(VELMORA_HOST_BUILD "" CACHE PATH
  "A Linux build of this tree, whose launcher_wine_tests drive this build's programs under Wine on a display")
foreach(suite WineDialogTest WineLauncherTest)
  if(VELMORA_HOST_BUILD)
    add_test(NAME ${suite} COMMAND ${VELMORA_HOST_BUILD}/launcher_wine_tests --gtest_filter=${suite}.*)
  else()
    # Not left out in silence: the test fails and says why.
    add_test(NAME ${suite} COMMAND sh -c "echo 'VELMORA_HOST_BUILD names no Linux build with launcher_wine_tests'; exit 1")
  endif()
  set_tests_properties(${suite} PROPERTIES LABELS display TIMEOUT 600 PROCESSORS 2
    RESOURCE_LOCK wine-prefix-display ENVIRONMENT "VELMORA_WINDOWS_BUILD=${CMAKE_BINARY_DIR}")
endforeach()
