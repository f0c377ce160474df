// Whole-file replacement of "chain.json" and "wallet.json", and the storage
// lock that serialises their reading and writing within the process.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace dax {

// The process-wide lock around every read and write of "chain.json" and
// "wallet.json" (and the creation of the data directory). Not re-entrant.
std::mutex& storage_lock();

// "chain.json" -> "chain.tmp"; a name without an extension gets ".tmp".
std::string temporary_path_for(const std::string& path);

// Replaces the file at `path` with `bytes`: the temporary file is written and
// synced, then renamed over the target in one step, and the directory synced.
// The target is never deleted first, so a failure leaves the old file intact.
// The write-and-rename is held under an advisory lock on "storage.lock" in the
// same directory, so two processes never rename a torn file into place.
Status write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// The data directory for node files: created with every missing parent,
// new directories readable by the owner only (the wallet holds secret keys).
Status create_data_directory(const std::string& data_dir);

// `data_dir` joined with `name`.
std::string data_file_path(const std::string& data_dir, std::string_view name);

}  // namespace dax
