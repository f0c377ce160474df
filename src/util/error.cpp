/*
 * Builds error chains by putting each new message in front of its causes: "disk full" given the
 * context "save failed" renders as "save failed: disk full".
 */
#include "util/error.hpp"

namespace dax {

Error::Error(std::string message, ErrorKind kind, Fault fault)
    : messages_{std::move(message)}, kind_(kind), fault_(fault) {}

// Works on a copy, leaving this error unchanged for its holder.
Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
  messages_.insert(messages_.begin(), std::move(outer));
  return std::move(*this);
}

Error Error::as_own_fault() && {
  fault_ = Fault::Own;
  return std::move(*this);
}

std::string Error::chain() const {
  std::string out;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) out += ": ";
    out += messages_[i];
  }
  return out;
}

}  // namespace dax
