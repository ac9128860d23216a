# Cross build for i686-linux-gnu with Debian's GNU cross compiler.
set(QUORVEL_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
