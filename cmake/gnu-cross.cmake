# Cross build with Debian's GNU cross compilers, shared by the toolchain
# files named after each target triple, which set QUORVEL_TRIPLE and
# include this one. The tests of the tree run under the matching qemu-user
# emulator.

if(QUORVEL_TRIPLE STREQUAL "i686-linux-gnu")
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(quorvel_arch_flags "-march=i686")
  set(quorvel_emulator qemu-i386-static)
elseif(QUORVEL_TRIPLE STREQUAL "arm-linux-gnueabihf")
  set(CMAKE_SYSTEM_PROCESSOR arm)
  set(quorvel_arch_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
  set(quorvel_emulator qemu-arm-static)
elseif(QUORVEL_TRIPLE STREQUAL "aarch64-linux-gnu")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(quorvel_arch_flags "")
  set(quorvel_emulator qemu-aarch64-static)
else()
  message(FATAL_ERROR "QUORVEL_TRIPLE is '${QUORVEL_TRIPLE}'; expected i686-linux-gnu, arm-linux-gnueabihf or aarch64-linux-gnu")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUORVEL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${quorvel_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${quorvel_arch_flags}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${quorvel_emulator})

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
