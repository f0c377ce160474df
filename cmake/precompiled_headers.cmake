# Headers nearly every source includes, precompiled once per target: parsing
# the standard library, fmt, toml++, Boost.Multiprecision and GoogleTest again
# in each of some four hundred sources was most of a build's time. Only
# third-party headers stand here, so that a change of our own headers rebuilds
# what it did before.
set(DAX_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <toml++/toml.h> <boost/multiprecision/cpp_int.hpp>)

# Gives `target` the common precompiled headers, and GoogleTest's to a test
# target.
function(dax_precompile target)
  cmake_parse_arguments(PCH "TESTS" "" "" ${ARGN})
  if(PCH_TESTS)
    target_precompile_headers(${target} PRIVATE ${DAX_PRECOMPILED_HEADERS} <gtest/gtest.h>)
  else()
    target_precompile_headers(${target} PRIVATE ${DAX_PRECOMPILED_HEADERS})
  endif()
endfunction()
