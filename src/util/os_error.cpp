#include "util/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace dax {

std::string os_error_text(int code) {
  // The GNU strerror_r is thread-safe and returns the text (possibly in its
  // own static storage rather than the buffer).
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code) {
  return Error(os_error_text(code), code == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, Fault::Own);
}

}  // namespace dax
