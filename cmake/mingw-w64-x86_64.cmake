# Cross build for 64-bit Windows with the mingw-w64 compilers of the posix
# thread model (Debian package g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The results run on Windows, or here under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RASTEROUT_MINGW_PREFIX x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${RASTEROUT_MINGW_PREFIX}-gcc-posix ${RASTEROUT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RASTEROUT_MINGW_PREFIX}-g++-posix ${RASTEROUT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RASTEROUT_MINGW_PREFIX}-windres)
find_program(CMAKE_AR NAMES ${RASTEROUT_MINGW_PREFIX}-gcc-ar-posix ${RASTEROUT_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB NAMES ${RASTEROUT_MINGW_PREFIX}-gcc-ranlib-posix ${RASTEROUT_MINGW_PREFIX}-ranlib)
find_program(CMAKE_OBJDUMP NAMES ${RASTEROUT_MINGW_PREFIX}-objdump)

# Headers and libraries come from the mingw-w64 sysroot only; build tools
# still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RASTEROUT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine, for try_run and add_test.
find_program(RASTEROUT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RASTEROUT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RASTEROUT_WINE})
endif()
