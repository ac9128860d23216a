# Cross build for aarch64-linux-gnu with Debian's GNU cross compiler.
set(QUORVEL_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
