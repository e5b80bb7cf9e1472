# The Windows build, as far as the core compiles there today: the platform
# layer with the modules that need nothing else, and their tests, which ctest
# runs under Wine (scripts/build-windows). The rest of the core joins once its
# file access, HTTP client and settings file have their Windows form.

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

find_package(fmt REQUIRED)  # header-only, from the sysroot
# Tests are listed when ctest starts, inside the Wine session, not while
# building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
find_package(GTest REQUIRED)

# Windows 7 is the oldest system with every call the launcher makes.
set(VELMORA_WIN32_DEFINITIONS UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)

add_library(launcher_core STATIC
  src/error.cpp src/utf8.cpp src/safe_join.cpp src/platform.cpp src/platform_win32.cpp src/game_start.cpp)
target_include_directories(launcher_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(launcher_core PUBLIC ${VELMORA_WIN32_DEFINITIONS})
target_compile_options(launcher_core PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(launcher_core PUBLIC fmt::fmt shell32 ole32 uuid)

# The GUI half of the platform layer (message box, folder picker), until the
# window's own target is built for Windows.
add_library(launcher_gui_platform STATIC src/platform_gui_win32.cpp)
target_include_directories(launcher_gui_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(launcher_gui_platform PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(launcher_gui_platform PUBLIC launcher_core user32 ole32 uuid)

enable_testing()
# Every Windows test program and helper: a crash must end it with a failing
# exit code (see the file).
set(VELMORA_CRASH_EXIT ${CMAKE_SOURCE_DIR}/tests/support/crash_exit_win32.cpp)

# The sysroot's libraries, which the whole program will link; for now their
# own test shows that they work on Windows.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)

add_executable(launcher_tests
  tests/safe_join_test.cpp tests/platform_win32_test.cpp tests/sysroot_win32_test.cpp
  tests/support/temp_dir.cpp tests/support/subprocess_common.cpp tests/support/subprocess_win32.cpp
  ${VELMORA_CRASH_EXIT})
target_include_directories(launcher_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(launcher_tests PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(launcher_tests PRIVATE launcher_core launcher_gui_platform GTest::gtest GTest::gtest_main
  PkgConfig::ARCHIVE ZLIB::ZLIB PkgConfig::ISAL PkgConfig::IMGUI PkgConfig::GLFW)

file(GLOB TEST_HELPER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/helpers/*_win32.cpp)
velmora_add_test_helpers(launcher_tests ${TEST_HELPER_SOURCES} EXTRA ${VELMORA_CRASH_EXIT})

velmora_discover_tests(launcher_tests LABEL win32-only "*Win32Test.*" PROPERTIES TIMEOUT 120)
