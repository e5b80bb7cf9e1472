# The Windows build: the core, the window and velmora-launcher.exe, and the
# tests, which ctest runs under Wine (scripts/build-windows).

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
find_package(spdlog REQUIRED)  # header-only, from the sysroot
# Tests are listed when ctest starts, inside the Wine session, not while
# building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
find_package(GTest REQUIRED)

# Windows 7 is the oldest system with every call the launcher makes.
set(VELMORA_WIN32_DEFINITIONS UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(RAPIDJSON REQUIRED IMPORTED_TARGET RapidJSON)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# The core for Windows: HTTP goes through WinHTTP (http_win32.cpp) in place of
# libcurl; the window is built apart.
add_library(launcher_core STATIC
  src/error.cpp src/utf8.cpp src/safe_join.cpp src/platform.cpp src/platform_win32.cpp src/game_start.cpp
  src/file_io.cpp src/config.cpp src/json.cpp src/log.cpp src/sha256.cpp src/zip.cpp src/patch_manifest.cpp
  src/game_lookup.cpp src/instance.cpp src/relocate.cpp src/progress.cpp
  src/sevenzip.cpp src/install_unpack.cpp src/install_zip.cpp
  src/http_common.cpp src/http_win32.cpp src/patch.cpp src/install.cpp)
target_include_directories(launcher_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(launcher_core PUBLIC ${VELMORA_WIN32_DEFINITIONS})
target_compile_options(launcher_core PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(launcher_core PUBLIC spdlog::spdlog fmt::fmt PkgConfig::ISAL ZLIB::ZLIB PkgConfig::RAPIDJSON
  PkgConfig::ARCHIVE shell32 ole32 uuid winhttp crypt32)

# The window: app, theme, assets, the GUI glue and the GUI half of the
# platform layer (the Win32 folder picker and message box), as on Linux.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
include(cmake/embedded_files.cmake)
velmora_embedded_sources(EMBEDDED_SOURCES)
file(GLOB APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app*.cpp ${CMAKE_SOURCE_DIR}/src/theme*.cpp
     ${CMAKE_SOURCE_DIR}/src/assets*.cpp ${CMAKE_SOURCE_DIR}/src/gui*.cpp)
add_library(launcher_app STATIC ${APP_SOURCES} src/platform_gui_win32.cpp ${EMBEDDED_SOURCES})
target_compile_options(launcher_app PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(launcher_app PUBLIC launcher_core PkgConfig::IMGUI PkgConfig::GLFW opengl32 user32 ole32 uuid)
# (Dear ImGui's ImVec2 operators come from src/imgui_math.hpp.)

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

# velmora-launcher.exe: one file with no DLL beside it (-static, from the
# toolchain file), a windowed program without a console, the icon inside.
# The end-to-end variant reads its download host from the environment, as on
# Linux.
add_executable(velmora-launcher WIN32 src/main.cpp src/endpoints.cpp $<TARGET_OBJECTS:launcher_icon>)
add_executable(velmora-launcher-e2e WIN32 src/main.cpp tests/e2e/endpoints_from_env.cpp $<TARGET_OBJECTS:launcher_icon>)
set_target_properties(velmora-launcher-e2e PROPERTIES OUTPUT_NAME velmora-launcher
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e)
foreach(program velmora-launcher velmora-launcher-e2e)
  target_compile_options(${program} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${program} PRIVATE launcher_app)
endforeach()

enable_testing()
# Every Windows test program and helper: a crash must end it with a failing
# exit code (see the file).
set(VELMORA_CRASH_EXIT ${CMAKE_SOURCE_DIR}/tests/support/crash_exit_win32.cpp)

# The core's suites, beside the Windows-only ones.
add_executable(launcher_tests
  tests/safe_join_test.cpp tests/platform_win32_test.cpp tests/sysroot_win32_test.cpp tests/file_io_win32_test.cpp
  tests/icon_resource_win32_test.cpp
  tests/error_test.cpp tests/json_test.cpp tests/patch_manifest_test.cpp tests/progress_test.cpp
  tests/file_io_test.cpp tests/zip_test.cpp tests/game_lookup_test.cpp tests/log_test.cpp tests/install_unpack_test.cpp
  tests/support/temp_dir.cpp tests/support/zip_builder.cpp tests/support/seven_zip_builder.cpp
  tests/support/subprocess_common.cpp tests/support/subprocess_win32.cpp
  ${VELMORA_CRASH_EXIT})
target_include_directories(launcher_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(launcher_tests PRIVATE ${VELMORA_WARNINGS})
target_compile_definitions(launcher_tests PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(launcher_tests PRIVATE launcher_app GTest::gtest GTest::gmock GTest::gtest_main)
# The icon test reads the built program's resources.
target_compile_definitions(launcher_tests PRIVATE VELMORA_LAUNCHER_PATH="$<TARGET_FILE:velmora-launcher>")
add_dependencies(launcher_tests velmora-launcher)
# The shell's suites (settings, instance lock, relocation, game start, the
# platform layer's shared cases) with hashing and UTF-8. Their per-user
# folders are redirected for SHGetKnownFolderPath in the test process
# (tests/support/known_folders.hpp); the system's own SHA-256 (CNG) is the
# hashing suite's reference digest.
target_sources(launcher_tests PRIVATE
  tests/config_test.cpp tests/instance_test.cpp tests/relocate_test.cpp tests/game_start_test.cpp
  tests/platform_test.cpp tests/sha256_test.cpp tests/utf8_test.cpp tests/game_lookup_win32_test.cpp
  tests/support/known_folders_win32.cpp)
target_link_libraries(launcher_tests PRIVATE bcrypt)

# HTTP, the patch pass and the install worker against the test HTTP server:
# cpp-httplib over Winsock, header-only (scripts/windows-httplib). Its TLS
# runs on the Wine host, in a native front built here with the host's
# compiler and OpenSSL (tests/support/http_server_tls_win32.cpp says why).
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
add_dependencies(launcher_tests tls_front)
target_sources(launcher_tests PRIVATE
  tests/http_test.cpp tests/patch_test.cpp tests/install_test.cpp
  tests/support/http_server.cpp tests/support/http_server_tls_win32.cpp tests/support/refusing_port_win32.cpp)
# A third party header: its warnings are not ours to fix.
target_include_directories(launcher_tests SYSTEM PRIVATE ${VELMORA_WIN_HTTPLIB})
target_compile_definitions(launcher_tests PRIVATE VELMORA_TLS_FRONT="${TLS_FRONT}")
target_link_libraries(launcher_tests PRIVATE ws2_32)

file(GLOB TEST_HELPER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/helpers/*_win32.cpp)
velmora_add_test_helpers(launcher_tests ${TEST_HELPER_SOURCES} EXTRA ${VELMORA_CRASH_EXIT} GUI dialog_probe_win32)

# Tests of the shared suites that cannot hold on Windows are listed but left
# out of the Windows leg (ctest -LE, scripts/build-windows):
# - posix-only: a program run as the user nobody; a per-user thread limit; the
#   host's Info-ZIP zip; symbolic links (making one takes a privilege on
#   Windows), and the unpacking's handling of them;
# - case-sensitive-fs: folders that differ only in case, or a name found under
#   one spelling that Windows also opens under another.
set(WIN32_POSIX_ONLY GameLookupTest.UnreadableSubfolderIsSkipped JobStartDeathTest.*
  Zip/ZipToolTest.* ZipOpenTest.ZipForcedToZip64CarriesItsRecords
  GameLookupTest.LinksAreFollowed
  Kinds/UnpackTest.AnEntryNamingTheArchiveItselfIsSkipped/*
  Kinds/UnpackTest.LinksAtAnEntrysNameAreReplacedAndLinksToFoldersFollowed/*
  Kinds/UnpackTest.AFileEntryWhereALinkToAFolderStandsFailsAsOverAFolder/*)
set(WIN32_CASE_SENSITIVE_FS GameLookupTest.MatchesNamesIgnoringAsciiCaseAndSpellsThemAsListed
  GameLookupTest.NamesThatDifferBeyondAsciiCaseDoNotMatch GameLookupTest.NonAsciiLettersMustBeEqualUnchanged
  GameLookupTest.AFileNamedSystemHidesAFolderSpelledOtherwise GameLookupTest.GameExecutableThatIsAFolderIsNotTheGame
  GameLookupTest.RelativeFoldersGiveRelativeResults)
# The patch pass and the install worker on a full disk (/dev/full), on a file
# whose reads fail (/proc/self/mem) reached through a symbolic link, and on a
# file only root can read (the pass run as nobody).
list(APPEND WIN32_POSIX_ONLY PatchWorkerTest.WrongSizeIsNotRead PatchWorkerTest.UnhashableFileIsWarnedAboutAndDownloaded
  PatchWorkerTest.FileTheUserCannotReadIsWarnedAboutAndDownloaded PatchWorkerTest.PartFileFailuresNameThePart
  InstallWorkerTest.DownloadOntoAFullDiskNamesTheArchive)
# posix-only in the shell's suites: the XDG folders' rule; a file size limit
# and POSIX programs (/bin/sleep) to set the scene; a killed lock holder
# (Windows frees the lock soon after, not at once: LockFileWin32Test waits for
# it); the kernel's /proc/cpuinfo; a POSIX probe that renames or deletes its
# own running file (CurrentExeWin32Test moves and copies a Windows one);
# links; the POSIX start's fallback to Wine (Wine's shell without a display
# answers every failure with 1400: ShellStartWin32Test).
list(APPEND WIN32_POSIX_ONLY ConfigDirTest.XdgFoldersFollowAnAbsoluteHome KnownFolderTest.FollowsXdgVariablesThenHome
  ConfigTest.SaveThatFailsWhileWritingLeavesTheOldFileWhole InstanceLockTest.ProcessesWeStartDoNotInheritTheLock
  InstanceLockTest.LockOfAKilledHolderIsFree Sha256CompressPathsTest.DetectionAgreesWithTheKernel
  PlatformPathsTest.CurrentExeFollowsTheRunningFileOrSaysItIsGone
  PlatformPathsTest.CanonicalResolvesLinksAndDotsAndFailsOnMissingPaths ShellStartTest.MissingFileIsTheOsErrorNotAMissingWine)
list(JOIN WIN32_POSIX_ONLY ":" posix_only_filter)
list(JOIN WIN32_CASE_SENSITIVE_FS ":" case_sensitive_filter)
velmora_discover_tests(launcher_tests LABEL win32-only "*Win32Test.*" posix-only "${posix_only_filter}"
  case-sensitive-fs "${case_sensitive_filter}" PROPERTIES TIMEOUT 120)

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
