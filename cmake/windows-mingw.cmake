# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (POSIX threads, for std::thread and
# std::mutex). The libraries come from VELKYN_WINDOWS_PREFIX, where scripts/windows.sh deps builds them
# from Debian's source packages; everything links statically, so the executables need only the DLLs
# that come with Windows.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELKYN_WINDOWS_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELKYN_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKYN_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKYN_WINDOWS_TRIPLE}-windres)

if(NOT VELKYN_WINDOWS_PREFIX AND DEFINED ENV{VELKYN_WINDOWS_PREFIX})
  set(VELKYN_WINDOWS_PREFIX "$ENV{VELKYN_WINDOWS_PREFIX}")
endif()
if(NOT VELKYN_WINDOWS_PREFIX)
  message(FATAL_ERROR "VELKYN_WINDOWS_PREFIX is not set: run scripts/windows.sh deps, or scripts/windows.sh build")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKYN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${VELKYN_WINDOWS_PREFIX} /usr/${VELKYN_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: MinGW's zlib also ships an import library (libz.dll.a, which ends in .a too),
# which would tie the program to a DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_INCLUDE_DIR /usr/${VELKYN_WINDOWS_TRIPLE}/include CACHE PATH "MinGW's zlib headers")
set(ZLIB_LIBRARY /usr/${VELKYN_WINDOWS_TRIPLE}/lib/libz.a CACHE FILEPATH "MinGW's static zlib")

# pkg-config must see the prefix's .pc files and nothing of the build machine's, and with --static it
# lists the system libraries a static archive needs (gdi32 for GLFW, ws2_32 for curl...).
set(ENV{PKG_CONFIG_LIBDIR} "${VELKYN_WINDOWS_PREFIX}/lib/pkgconfig:${VELKYN_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments every pkg-config call gets")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run through Wine; Debian keeps wine64 out of PATH.
find_program(VELKYN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELKYN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKYN_WINE64})
endif()
