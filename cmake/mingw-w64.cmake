# Toolchain of the Windows program: MinGW-w64 for x86-64 with POSIX threads (the thread
# model the C++ standard library's threads need), as Debian packages it.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DMARLUX_BOOST_LIBRARIES=<folder> ...
# (tools/windows-build.sh does all of it.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MARLUX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MARLUX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARLUX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_ASM_COMPILER ${MARLUX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_RC_COMPILER ${MARLUX_MINGW_TRIPLET}-windres)

# Headers and libraries of the target only; programs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MARLUX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
