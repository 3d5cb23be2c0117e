# Cross-compiling for 32-bit Windows with Debian's MinGW-w64, posix thread
# variant (the win32 variant has no std::mutex and cannot build GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RAVELGATE_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${RAVELGATE_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAVELGATE_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${RAVELGATE_TRIPLET}-windres)
set(RAVELGATE_WIDL     ${RAVELGATE_TRIPLET}-widl)

set(CMAKE_FIND_ROOT_PATH /usr/${RAVELGATE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No MinGW runtime DLL is shipped beside the binaries.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
