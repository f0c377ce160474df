/*
 * One mutex, built on the first call, serves every caller.
 */
#include "jobs/chain_file_lock.hpp"

namespace dax::desktop {

std::mutex& chain_file_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace dax::desktop
