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
  if(NOT ARG_SOURCES)
    # A folder that so far holds headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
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
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 60)
  if(ARG_EXTRA_LABELS)
    # gtest_discover_tests passes a list-valued property on as separate
    # arguments (only the first label would stick), so tests with several
    # labels get them from a file that ctest reads after the discovered tests.
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${label_file}
      "foreach(test_name IN LISTS ${target}_TESTS)\n"
      "  set_tests_properties(\"\${test_name}\" PROPERTIES LABELS \"${labels}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
endfunction()

# The common case: a folder's library is every .cpp in it; its tests are every
# .cpp in the mirrored tests/ folder.
#   zolvan_folder(<target> LABEL <top> DEPS ... [PRIVATE_DEPS ...] [TEST_DEPS ...])
function(zolvan_folder target)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXTRA_LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  zolvan_library(${target} SOURCES ${srcs} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${rel}/*.cpp)
  if(tests)
    zolvan_test(${target}_tests LABEL ${ARG_LABEL} SOURCES ${tests}
      DEPS ${target} ${ARG_TEST_DEPS} EXTRA_LABELS ${ARG_EXTRA_LABELS})
  endif()
endfunction()
