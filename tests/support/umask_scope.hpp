// Sets the process umask for a scope; each test of these programs runs in a
// process of its own, so no other thread sees the change.
#pragma once

#include <sys/stat.h>

namespace dax::test {

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

}  // namespace dax::test
