# Cross build for arm64-v8a with Debian's aarch64-linux-gnu cross
# compiler, for the base ARMv8-A; its tests run under qemu-aarch64.
set(QUORVEL_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORVEL_ARCH_FLAGS "")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
