# Builds the 64-bit Windows program with Debian's MinGW-w64 cross compiler
# (g++-mingw-w64-x86-64-posix): cmake --preset windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELVOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVOR_MINGW}-windres)

# The libraries the Windows tools link, cross-built by scripts/windows-libs
# into a prefix of their own, which that script names in
# build/windows-libs.cmake (or -DZELVOR_WINDOWS_LIBS names it).
if(NOT ZELVOR_WINDOWS_LIBS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-libs.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/../build/windows-libs.cmake)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELVOR_WINDOWS_LIBS)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELVOR_MINGW} ${ZELVOR_WINDOWS_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libgcc, libstdc++, winpthread) goes into the
# executable, so that it needs nothing on a Windows machine beyond the
# system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config reads the prefix's .pc files only: none of the host's, whose
# Linux headers and libraries must never reach a Windows compile or link.
# Without a prefix it finds nothing, and a tool that needs a library says so.
if(ZELVOR_WINDOWS_LIBS)
  set(ENV{PKG_CONFIG_LIBDIR} ${ZELVOR_WINDOWS_LIBS}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /nonexistent/run-scripts-windows-libs)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
