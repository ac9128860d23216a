# Cross build for x86 with Debian's i686-linux-gnu cross compiler; its
# tests run under qemu-i386.
set(QUORVEL_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORVEL_ARCH_FLAGS "-march=i686")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
