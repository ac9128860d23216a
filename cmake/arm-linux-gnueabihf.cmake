# Cross build for arm-linux-gnueabihf with Debian's GNU cross compiler.
set(QUORVEL_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
