/*
 * Declares a file-reading function that takes its path as a C string.
 */
#pragma once

#include "util/bytes.hpp"

namespace dax {
bool read_file(const char* path);
}
