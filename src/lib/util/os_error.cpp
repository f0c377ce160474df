#include "util/os_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace dax {

std::string os_error_text(int code) {
  // generic_category's message is thread-safe, unlike strerror.
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

Error os_error(int code) {
  return Error(os_error_text(code), code == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

}  // namespace dax
