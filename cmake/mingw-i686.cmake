# Cross toolchain for the 32-bit Windows deliverable: mingw-w64 with the posix thread model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
find_program(MOREL_MINGW_CC i686-w64-mingw32-gcc-posix)
if(NOT MOREL_MINGW_CC)
  message(FATAL_ERROR "the mingw-w64 cross compiler i686-w64-mingw32-gcc-posix is not installed: "
                      "run bash scripts/deps win32 first, then cmake --preset win32")
endif()
set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# C99 printf family on the Windows C runtime (two-digit exponents, %lld).
# Doubles in SSE2 registers, as on x86-64: every operation rounds to double as the Linux
# build's do (x87 keeps 80-bit intermediates, so a test such as r / 1000 == value fails
# there and sends the number to a slow path); every processor Windows runs on has SSE2.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -msse2 -mfpmath=sse")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Everything links the C and C++ runtimes statically, so the DLL needs only system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
