# Helpers shared by every folder.
#
#   zolvan_library(<target> SOURCES ... [DEPS ...])
#     One static library per second-level folder, e.g. platform_runtime for
#     platform/runtime. Headers are included as "platform/runtime/x.h".
#
#   zolvan_test(<target> LABEL <top> SOURCES ... [DEPS ...] [EXTRA_LABELS ...])
#     One GoogleTest executable, registered with CTest, every test labelled.

set(ZOLVAN_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/resources)

function(zolvan_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_definitions(${target} PRIVATE ZOLVAN_SOURCE_RESOURCES="${ZOLVAN_RESOURCES_DIR}")
endfunction()

function(zolvan_test target)
  if(NOT ZOLVAN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS;EXTRA_LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ZOLVAN_SOURCE_RESOURCES="${ZOLVAN_RESOURCES_DIR}"
                                              ZOLVAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(labels ${ARG_LABEL} ${ARG_EXTRA_LABELS})
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${labels}"
    DISCOVERY_TIMEOUT 60)
endfunction()
