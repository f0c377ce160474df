// The process-wide lock around every read-modify-write of "chain.json" by
// the desktop's jobs (send, registration, miner, syncs): held from load to
// save so that no job's save writes away another's change. Taken before the
// library's storage lock, never while waiting on the network or a search.
#pragma once

#include <mutex>

namespace dax::desktop {

std::mutex& chain_file_lock();

}  // namespace dax::desktop
