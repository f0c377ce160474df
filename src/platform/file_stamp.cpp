#include "platform/file_stamp.hpp"

#include <algorithm>
#include <limits>

namespace dax::platform {
namespace {

// Both times count: a writer that puts the old modification time back (a
// copy that keeps times) still moves the change time.
bool times_settled(const FileStatus& status, std::int64_t clock_ns) {
  if (clock_ns < std::numeric_limits<std::int64_t>::min() + kSettledFileTimeMarginNs) return false;
  return std::max(status.modified_ns, status.changed_ns) < clock_ns - kSettledFileTimeMarginNs;
}

}  // namespace

FileStamp::FileStamp(const FileStatus& status, std::int64_t clock_before_ns)
    : status_(status), settled_(times_settled(status, clock_before_ns)) {}

bool FileStamp::vouches_for(const FileStatus& current) const { return settled_ && status_ && *status_ == current; }

}  // namespace dax::platform
