# The Duktape version that our build of it is written for: duktape_build.c
# and budget_hooks.h use Duktape's internals (its function templates, its
# thread's interrupt counter), and CMakeLists.txt places the budget's checks
# at texts of duktape.c. Internals change between versions without notice, so
# another version stops the configuration until that code has been checked
# against it and this number changed.
set(ZOLVAN_DUKTAPE_VERSION 20700)

# Stops with a message naming both versions when the duktape.h at `header`
# is not ZOLVAN_DUKTAPE_VERSION.
function(zolvan_duktape_check_version header)
  set(expected ${ZOLVAN_DUKTAPE_VERSION})
  file(STRINGS "${header}" line REGEX "^#define[ \t]+DUK_VERSION[ \t]+[0-9]+L?[ \t]*$")
  if(NOT line MATCHES "DUK_VERSION[ \t]+([0-9]+)")
    message(FATAL_ERROR "${header} defines no DUK_VERSION: our build of Duktape is written for DUK_VERSION ${expected}")
  endif()
  set(found ${CMAKE_MATCH_1})
  if(NOT found EQUAL expected)
    foreach(which found expected)
      math(EXPR major "${${which}} / 10000")
      math(EXPR minor "${${which}} / 100 % 100")
      math(EXPR patch "${${which}} % 100")
      set(${which}_name "${major}.${minor}.${patch}")
    endforeach()
    message(FATAL_ERROR "${header} is Duktape ${found_name} (DUK_VERSION ${found}), but our build of it is "
      "written for Duktape ${expected_name} (DUK_VERSION ${expected}): duktape_build.c and budget_hooks.h use "
      "its internals and the budget's checks are placed at texts of its duktape.c. Install duktape-dev "
      "${expected_name}, or check that code against this version and change ZOLVAN_DUKTAPE_VERSION in "
      "platform/web/duktape/duktape_version.cmake.")
  endif()
endfunction()

# Script mode, for the check's own test: cmake -DDUKTAPE_H=<file> -P duktape_version.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  zolvan_duktape_check_version("${DUKTAPE_H}")
endif()
