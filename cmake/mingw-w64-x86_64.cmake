# Cross-compiling for 64-bit Windows with Debian's mingw-w64, the posix thread
# model (std::thread and std::mutex need it). Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QREL_MINGW_TRIPLE}-windres)

# Libraries and headers only from the mingw sysroot (and prefixes such as
# OpenSSL's given with CMAKE_PREFIX_PATH / OPENSSL_ROOT_DIR); programs from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QREL_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QREL_WINE})

# A prefix given as OPENSSL_ROOT_DIR or ZLIB_ROOT (scripts/build-zlib-mingw)
# lies outside the sysroot; searched as a root of its own.
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
if(ZLIB_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZLIB_ROOT})
endif()
