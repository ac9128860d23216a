# Cross build for armeabi-v7a with Debian's arm-linux-gnueabihf cross
# compiler: ARMv7-A Thumb-2 with VFPv3-D16 and no NEON, as the ABI
# promises; its tests run under qemu-arm.
set(QUORVEL_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUORVEL_ARCH_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
