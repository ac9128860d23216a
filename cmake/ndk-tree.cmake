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
  set(quorvel_old_ndk "${QUORVEL_NDK_DIR}")
  set(quorvel_old_revision "${QUORVEL_NDK_REVISION}")
  set(quorvel_detected "${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}/CMakeCCompiler.cmake")
  if(NOT DEFINED QUORVEL_NDK_DIR AND EXISTS "${quorvel_detected}")
    # A tree that recorded no NDK: its NDK is the one of the compiler it
    # detected.
    file(STRINGS "${quorvel_detected}" quorvel_line REGEX "^set\\(CMAKE_C_COMPILER \"")
    string(REGEX REPLACE "^set\\(CMAKE_C_COMPILER \"(.*)/toolchains/llvm/prebuilt/.*" "\\1" quorvel_old_ndk "${quorvel_line}")
    if(quorvel_old_ndk STREQUAL quorvel_line)
      set(quorvel_old_ndk "")
    elseif(quorvel_old_ndk STREQUAL quorvel_ndk)
      set(quorvel_old_revision "${quorvel_ndk_revision}")
    else()
      set(quorvel_old_revision "release not recorded")
    endif()
  endif()
  if(quorvel_old_ndk AND
     NOT ("${quorvel_old_ndk}" STREQUAL "${quorvel_ndk}" AND "${quorvel_old_revision}" STREQUAL "${quorvel_ndk_revision}"))
    message(STATUS "The Android NDK changed from ${quorvel_old_ndk} (${quorvel_old_revision}) to ${quorvel_ndk} (${quorvel_ndk_revision}): configuring afresh")
    get_cmake_property(quorvel_cached CACHE_VARIABLES)
    foreach(var IN LISTS quorvel_cached)
      string(FIND "${${var}}" "${quorvel_old_ndk}/" at)
      if(at GREATER_EQUAL 0 AND NOT var STREQUAL "CMAKE_TOOLCHAIN_FILE")
        unset(${var} CACHE)
      endif()
    endforeach()
    file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}")
  endif()
  set(QUORVEL_NDK_DIR "${quorvel_ndk}" CACHE INTERNAL "The Android NDK this tree was configured with")
  set(QUORVEL_NDK_REVISION "${quorvel_ndk_revision}" CACHE INTERNAL "That NDK's release")
endif()
