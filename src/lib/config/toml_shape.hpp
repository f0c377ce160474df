// A pass over TOML text before the TOML reader sees it.
//
// The reader recurses once per key part and per nested value, and it lets a
// table defined by an inline table or by dotted keys be opened again by a
// `[header]`, dropping one of the two definitions. This pass walks the
// document's keys, headers and values without building them and refuses both:
// a value nested deeper than `kMaxTomlNesting` levels, and a key or table
// defined twice. Whatever it does not model (the values themselves, the
// contents of inline tables) is left to the reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.hpp"

namespace dax {

// Keys, tables and arrays between the document's root and any value. The
// reader's own cap on nested values is the same number; a configuration is a
// dozen levels deep at most.
inline constexpr std::size_t kMaxTomlNesting = 256;

// Success, or a syntax error that names the line and column where the fault
// was found.
Status check_toml_shape(std::string_view text);

}  // namespace dax
