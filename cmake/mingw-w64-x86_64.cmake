# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers, whose libstdc++ has std::thread) and runs what it builds under
# Wine, so that gtest_discover_tests and ctest work unchanged.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVELMORA_WIN_SYSROOT=<sysroot from scripts/windows-sysroot>
#
# Libraries come from the mingw-w64 folder (the C runtime, the Windows import
# libraries, zlib) and from our sysroot, never from the host's /usr: a host
# header on the Windows include path compiles and then misbehaves.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT VELMORA_WIN_SYSROOT AND DEFINED ENV{VELMORA_WIN_SYSROOT})
  set(VELMORA_WIN_SYSROOT "$ENV{VELMORA_WIN_SYSROOT}")
endif()
set(VELMORA_WIN_SYSROOT "${VELMORA_WIN_SYSROOT}" CACHE PATH "Static Windows builds of our dependencies")
# try_compile projects read this file again: hand them the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE} ${VELMORA_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows .pc files. Everything there is static, so
# the sysroot's files carry their private requirements as public ones.
if(VELMORA_WIN_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WIN_SYSROOT}/lib/pkgconfig:/usr/${VELMORA_MINGW_TRIPLE}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${VELMORA_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# One .exe that needs no DLL beside it: libstdc++, libgcc and winpthreads
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Tests and test discovery run under Wine in a prefix of this build tree.
# scripts/wine-session starts the prefix's background processes first: a
# Wine started by ctest itself would hand them ctest's output pipe, and ctest
# would wait for them forever.
set(VELMORA_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
set(VELMORA_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${VELMORA_WINEPREFIX} WINEDEBUG=-all ${VELMORA_WINE64})
