# A test source whose tests start threads, or start a node, a server or a
# program that does, says so with the line
#
#   // ctest-labels: threads
#
# Its tests are built into a test program of their own and carry the CTest
# label "threads"; the ThreadSanitizer build holds only those programs and runs
# `ctest -L threads`. scripts/check-test-labels refuses a source that starts
# threads without the line.

# Sorts the sources listed in the variable `sources` into the variables
# `threaded` and `plain` by that line.
function(dax_split_threaded_tests sources threaded plain)
  set(with_threads "")
  set(without_threads "")
  foreach(source IN LISTS ${sources})
    # The line decides the program, so a change of it configures afresh.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} marker REGEX "^// ctest-labels: threads$" LIMIT_COUNT 1)
    if(marker)
      list(APPEND with_threads ${source})
    else()
      list(APPEND without_threads ${source})
    endif()
  endforeach()
  set(${threaded} ${with_threads} PARENT_SCOPE)
  set(${plain} ${without_threads} PARENT_SCOPE)
endfunction()

# Lets CTest find the tests of `program`, which holds the PLAIN or the THREADED
# sources, run from `directory`.
function(dax_discover_tests program kind directory)
  if(kind STREQUAL "THREADED")
    gtest_discover_tests(${program} WORKING_DIRECTORY ${directory} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
  else()
    gtest_discover_tests(${program} WORKING_DIRECTORY ${directory} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
