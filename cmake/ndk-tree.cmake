# Included before project(). CMake detects a tree's compilers once, on its
# first configure, and keeps them: a tree configured with one Android NDK
# would go on calling that NDK's clang and sysroot after ANDROID_NDK_HOME
# names another. When the NDK (its folder or its release) is not the one
# the tree was configured with, forget the compiler detection and every
# cached path into the old NDK, so that project() starts afresh with the
# new one.
if(CMAKE_TOOLCHAIN_FILE MATCHES "/build/cmake/android\\.toolchain\\.cmake$")
  get_filename_component(quorvel_ndk "${CMAKE_TOOLCHAIN_FILE}/../../.." ABSOLUTE)
  file(STRINGS "${quorvel_ndk}/source.properties" quorvel_ndk_revision REGEX "^Pkg\\.Revision")
  string(REGEX REPLACE "^Pkg\\.Revision *= *" "" quorvel_ndk_revision "${quorvel_ndk_revision}")
  if(DEFINED QUORVEL_NDK_DIR AND
     NOT ("${QUORVEL_NDK_DIR}" STREQUAL "${quorvel_ndk}" AND "${QUORVEL_NDK_REVISION}" STREQUAL "${quorvel_ndk_revision}"))
    message(STATUS "The Android NDK changed from ${QUORVEL_NDK_DIR} (${QUORVEL_NDK_REVISION}) to ${quorvel_ndk} (${quorvel_ndk_revision}): configuring afresh")
    get_cmake_property(quorvel_cached CACHE_VARIABLES)
    foreach(var IN LISTS quorvel_cached)
      string(FIND "${${var}}" "${QUORVEL_NDK_DIR}/" at)
      if(at GREATER_EQUAL 0 AND NOT var STREQUAL "CMAKE_TOOLCHAIN_FILE")
        unset(${var} CACHE)
      endif()
    endforeach()
    file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}")
  endif()
  set(QUORVEL_NDK_DIR "${quorvel_ndk}" CACHE INTERNAL "The Android NDK this tree was configured with")
  set(QUORVEL_NDK_REVISION "${quorvel_ndk_revision}" CACHE INTERNAL "That NDK's release")
endif()
