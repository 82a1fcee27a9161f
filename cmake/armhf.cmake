# Static, stripped 32-bit ARM build; tests run under qemu-arm-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
set(KM_EMULATOR qemu-arm-static CACHE STRING "Runs a program of the target architecture")
# Statically linked threads need the whole of libpthread on some glibc versions.
set(THREADS_PREFER_PTHREAD_FLAG ON)
set(ZLIB_USE_STATIC_LIBS ON)
# zlib1g-dev:armhf puts its header in the shared /usr/include.
set(ZLIB_INCLUDE_DIR /usr/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/lib/arm-linux-gnueabihf/libz.a CACHE FILEPATH "")
# libdeflate-dev:armhf likewise; linked statically.
set(LIBDEFLATE_INCLUDE_DIR /usr/include CACHE PATH "")
set(LIBDEFLATE_LIBRARY /usr/lib/arm-linux-gnueabihf/libdeflate.a CACHE FILEPATH "")
