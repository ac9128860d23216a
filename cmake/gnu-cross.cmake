# What every cross build with Debian's GNU cross compilers shares. Each
# toolchain file, named after its target triple, sets QUORVEL_TRIPLE, the
# processor, its flags (QUORVEL_ARCH_FLAGS) and the qemu-user emulator
# that runs the tree's tests, then includes this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUORVEL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${QUORVEL_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORVEL_ARCH_FLAGS}")

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
