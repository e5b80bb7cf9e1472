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
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)

# The core's suites that build for Windows today, beside the Windows-only ones.
add_executable(launcher_tests
  tests/safe_join_test.cpp tests/platform_win32_test.cpp tests/sysroot_win32_test.cpp tests/file_io_win32_test.cpp
  tests/error_test.cpp tests/json_test.cpp tests/patch_manifest_test.cpp tests/progress_test.cpp
  tests/file_io_test.cpp tests/zip_test.cpp tests/game_lookup_test.cpp tests/log_test.cpp tests/install_unpack_test.cpp
  tests/support/temp_dir.cpp tests/support/zip_builder.cpp tests/support/seven_zip_builder.cpp
  tests/support/subprocess_common.cpp tests/support/subprocess_win32.cpp
  ${VELMORA_CRASH_EXIT})
target_include_directories(launcher_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(launcher_tests PRIVATE ${VELMORA_WARNINGS})
target_compile_definitions(launcher_tests PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(launcher_tests PRIVATE launcher_core launcher_gui_platform GTest::gtest GTest::gmock GTest::gtest_main
  PkgConfig::IMGUI PkgConfig::GLFW)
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
velmora_add_test_helpers(launcher_tests ${TEST_HELPER_SOURCES} EXTRA ${VELMORA_CRASH_EXIT})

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
