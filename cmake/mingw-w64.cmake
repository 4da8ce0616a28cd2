# The Windows programs, cross-built for x86-64 in the Debian root (scripts/build.sh). The compiler
# is clang: GCC, 14 included, evaluates the operand of a co_await in a loop condition or a
# conditional expression even when that operand is not to be evaluated, and the hub is coroutines
# throughout, running as LocalSystem. It builds against mingw-w64's runtime and GCC's libstdc++
# for mingw-w64, which the root's GCC 14 brings.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${triple}-windres)
# GCC's libstdc++ for mingw-w64 keeps its thread-local variables emulated (std::call_once reaches
# them from inline code): clang must reach them the same way.
set(CMAKE_C_FLAGS_INIT -femulated-tls)
set(CMAKE_CXX_FLAGS_INIT -femulated-tls)
# lld, which takes libraries in any order: libstdc++'s threads need winpthreads after it, which
# GCC's driver adds by itself and clang's does not.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -lpthread")
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# The message compiler for the helper's Event Log messages (mc.exe's options, from binutils).
set(VELMORA_MESSAGE_COMPILER ${triple}-windmc)
