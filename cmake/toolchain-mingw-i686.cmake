# Cross toolchain for the 32-bit Windows build: mingw-w64 for i686 with POSIX
# threads (std::thread and std::mutex need the posix flavour of the runtime).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LUMOX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMOX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMOX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMOX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LUMOX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LUMOX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${LUMOX_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${LUMOX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "")

# Windows Vista and later APIs (GetAdaptersAddresses, WSAPoll, condition variables).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The GCC runtime and winpthreads are linked statically everywhere: a host
# application must not need the toolchain's DLLs, and mixing runtimes breaks
# C++ exceptions across module boundaries. -static makes the driver pick
# libwinpthread.a; the Windows system libraries stay import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
