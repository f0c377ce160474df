# A test source whose tests start threads, or start a node, a server or a
# program that does, says so with the line
#
#   // ctest-labels: threads
#
# wherever the threads start: in the test's own code, or in the library code
# it calls (a load's hasher, a save's worker). Its tests are built into a
# test program of their own and carry the CTest label "threads"; the
# ThreadSanitizer build holds only those programs and runs `ctest -L threads`.
# scripts/check-test-labels refuses a source whose text starts threads
# without the line, and the programs of the other sources fail every test
# that starts a thread in their process (tests/plain/thread_check.cpp).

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

# Makes `program`, when it holds the PLAIN sources, fail each test that starts
# a thread. The check stands in for pthread_create, which the sanitizers'
# runtimes hold themselves, so the sanitizer builds go without it; the
# ordinary build runs it.
function(dax_check_started_threads program kind)
  if(kind STREQUAL "PLAIN" AND NOT DAX_SANITIZE AND NOT DAX_TSAN)
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plain/thread_check.cpp)
    target_link_libraries(${program} PRIVATE ${CMAKE_DL_LIBS})
  endif()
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
