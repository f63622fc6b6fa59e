# SPDX-License-Identifier: Zlib
# Copyright (C) 2026 The Quorvane setup stub authors (LICENSE). Installed with stubpack as
# share/stubpack/mingw-i686.cmake, for product builds to use as it is.
#
# Cross toolchain for 32-bit Windows with Debian's MinGW-w64 (win32 thread model, no pthreads).
# Libraries and headers come from the cross root only; programs and CMake packages from the build
# machine too, since a package such as StubPack holds a tool that runs there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(STUB_CROSS_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${STUB_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${STUB_CROSS_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${STUB_CROSS_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${STUB_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
