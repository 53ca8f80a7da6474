# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model), against
# the static libraries scripts/windows-deps.sh builds into ORVANTA_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT ORVANTA_WINDOWS_PREFIX)
  set(ORVANTA_WINDOWS_PREFIX "$ENV{ORVANTA_WINDOWS_PREFIX}")
endif()
if(NOT ORVANTA_WINDOWS_PREFIX)
  set(ORVANTA_WINDOWS_PREFIX "$ENV{HOME}/.cache/orvanta-windows/win64")
endif()
# Try-compiles run with a fresh cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANTA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${ORVANTA_WINDOWS_PREFIX} ${ORVANTA_WINDOWS_PREFIX}/qt5 /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${ORVANTA_WINDOWS_PREFIX}/qt5 ${ORVANTA_WINDOWS_PREFIX})

# Only the prefix's .pc files, with the private libraries a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} ${ORVANTA_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Static archives only: the libraries the .pc files name (pthread among them) must not
# resolve to DLL import libraries (mingw-w64's Windows import libraries are .a files).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# One .exe that stands alone: the mingw runtime linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and other built programs run under Wine (tools/wine-run sets up its prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
set(OPENSSL_USE_STATIC_LIBS TRUE)
