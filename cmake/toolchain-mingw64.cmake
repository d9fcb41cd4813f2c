# Cross-build for Windows x64 with mingw-w64 (posix threads, for std::thread) on Linux.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# CTest runs the Windows programs under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RZ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RZ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RZ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RZ_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${RZ_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${RZ_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${RZ_MINGW_TRIPLET}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${RZ_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian puts the 64-bit loader in /usr/lib/wine; the `wine` wrapper picks it when there is no
# 32-bit Wine.
find_program(RZ_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RZ_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RZ_WINE64})
endif()
