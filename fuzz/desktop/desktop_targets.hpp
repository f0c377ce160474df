// Fuzz targets of the desktop program's readers of outside input, built with
// its library (fuzz/targets.hpp holds the shared library's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "targets.hpp"

namespace dax::fuzz {

// The first byte picks the input, the rest is its text: 0 the settings file,
// 1 an update manifest (the server's answer, read and checked), 2 version
// texts, one per line, compared with each other.
void desktop_files(const std::uint8_t* data, std::size_t size);

// Run by the desktop tests on their seeds (fuzz/seeds/<name>_fuzz/).
const std::vector<NamedTarget>& desktop_targets();

}  // namespace dax::fuzz
