# The "all" tree: besides its own host build, it configures, builds and
# tests the sanitizer build and the four deliverables, each in the tree of
# its own preset (build/<preset>), so that `ctest --preset all` needs
# nothing built before it. The trees are built one at a time, each with
# all the machine's cores.
include(ExternalProject)

set(QUORVEL_SUB_PRESETS asan dist-x86 dist-armeabi-v7a dist-arm64-v8a dist-x86_64)
foreach(preset IN LISTS QUORVEL_SUB_PRESETS)
  set(tree ${CMAKE_SOURCE_DIR}/build/${preset})
  ExternalProject_Add(${preset}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${tree}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} --preset ${preset} -DQUORVEL_DIST_DIR=${QUORVEL_DIST_DIR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${tree}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
  add_test(NAME ${preset} COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${tree} --output-on-failure)
  set_tests_properties(${preset} PROPERTIES TIMEOUT 3600)
endforeach()
