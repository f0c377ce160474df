// System error codes as error values, shown as "<description> (os error N)".
#pragma once

#include <string>

#include "util/error.hpp"

namespace dax {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The error value of an errno code; ENOENT is NotFound, anything else Io.
// It is this process's own fault: a file it could not read or write, a
// resource it could not get (sockets have platform::socket_error).
Error os_error(int code);

}  // namespace dax
