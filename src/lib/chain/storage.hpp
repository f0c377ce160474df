// Whole-file replacement of "chain.json" and "wallet.json", and the storage
// lock that serialises their reading and writing within the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "util/error.hpp"

namespace dax {

// The process-wide storage lock around every read and write of "chain.json"
// and "wallet.json" (and the creation of the data directory), held for as long
// as this lives. Not re-entrant; it stays on the thread that took it.
class StorageLock {
 public:
  StorageLock();
  StorageLock(StorageLock&& other) noexcept;
  StorageLock& operator=(StorageLock&&) = delete;
  StorageLock(const StorageLock&) = delete;
  StorageLock& operator=(const StorageLock&) = delete;
  ~StorageLock();

 private:
  bool owns_ = true;
};

// Whether the calling thread holds the storage lock, so that a lock which
// must never be waited for under it (a node's chain lock) can refuse.
bool storage_lock_held_here();

// The storage lock held from a load to the save that follows it: within the
// process (StorageLock) and across processes (the advisory lock on
// "storage.lock" in the data directory that every replacement of a file there
// takes). A read-modify-write of "chain.json" or "wallet.json" loads, changes
// and saves through one hold, so that no other thread or process saves in
// between and has its change written away.
//
// Hold it only for the load, the change and the save, never across network
// traffic or a nonce search. It is not re-entrant: while a thread holds it,
// that thread calls only the loads and saves that take the hold. Where it
// nests with a node's chain lock, the node's lock order holds
// (p2p/state/node_shared.hpp).
class StorageHold {
 public:
  // Waits for the lock; creates the data directory when it is missing. The
  // directory exists for as long as the hold lives: its loads and saves do
  // not look for it again.
  static Result<StorageHold> acquire(const std::string& data_dir);

  [[nodiscard]] const std::string& data_dir() const { return data_dir_; }

  // The hold must be the one of `data_dir`: a mismatch is a broken invariant
  // and ends the process.
  void check_covers(const std::string& data_dir) const;

  // write_file_atomic for a file of the data directory, under this hold. A
  // file that is in place but whose directory could not be synced is saved:
  // the failure is kept as a warning (durability_warnings) for the caller to
  // give.
  Status write_file(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                    platform::Durability durability = platform::Durability::Synced) const;

  // The same, giving the file written open (see write_file_atomic_kept), its
  // bytes written as chain_document_caching says: for the chain document.
  // When it cannot be opened again, the file is saved all the same: nothing
  // is given, and the failure is kept as a warning.
  Result<std::optional<platform::File>> write_file_kept(const std::string& path, std::string_view bytes,
                                                        unsigned mode = 0644) const;
  // The same, the contents written piece by piece.
  Result<std::optional<platform::File>> write_file_kept(const std::string& path,
                                                        const platform::WriteContents& contents,
                                                        unsigned mode = 0644) const;

  // What failed under this hold without undoing a save or keeping the hold
  // from its directory, oldest first: "saved <path> but could not sync its
  // directory: <cause>", "saved <path> but could not open it again: <cause>",
  // and "using <data_dir> although it could not be checked: <cause>" when the
  // data directory's look or creation failed but its lock file opened in it.
  [[nodiscard]] const std::vector<Error>& durability_warnings() const { return warnings_; }

 private:
  Status write_file_with(const std::string& path, const platform::WriteContents& contents, unsigned mode,
                         platform::Durability durability, platform::Caching caching) const;

  // While a hold lives its lock is lent to the side-file writes of other
  // threads (write_side_file_atomic); at its end the hold waits for those
  // under way before its file lock goes.
  class LentLock {
   public:
    explicit LentLock(bool lent) : lent_(lent) {}
    LentLock(LentLock&& other) noexcept : lent_(other.lent_) { other.lent_ = false; }
    LentLock& operator=(LentLock&&) = delete;
    LentLock(const LentLock&) = delete;
    LentLock& operator=(const LentLock&) = delete;
    ~LentLock();

   private:
    bool lent_;
  };

  StorageHold(StorageLock guard, platform::FileLock file, LentLock lent, std::string data_dir)
      : guard_(std::move(guard)), file_(std::move(file)), lent_(std::move(lent)), data_dir_(std::move(data_dir)) {}

  // Released in reverse order: the lent lock taken back, the file lock, then
  // the process's lock.
  StorageLock guard_;
  platform::FileLock file_;
  LentLock lent_;
  std::string data_dir_;
  mutable std::vector<Error> warnings_;
};

// The other processes' side of the storage lock of a data directory (the
// lock on its "storage.lock"), taken without waiting by a thread that holds
// the process's storage lock but no StorageHold: none while another process
// holds it. For files that whoever holds the lock keeps in step itself, so
// that a process finding it held leaves them to that holder.
class DirectoryLock {
 public:
  static Result<std::optional<DirectoryLock>> try_acquire(const std::string& data_dir);

 private:
  explicit DirectoryLock(platform::FileLock file) : file_(std::move(file)) {}
  platform::FileLock file_;
};

// "chain.json" -> "chain.tmp"; a name without an extension gets ".tmp".
std::string temporary_path_for(const std::string& path);

// Replaces the file at `path` with `bytes`: the temporary file is written and
// synced, then renamed over the target in one step, and the directory synced.
// The target is never deleted first, so a failure leaves the old file intact.
// The write-and-rename is held under an advisory lock on "storage.lock" in the
// same directory, so two processes never rename a torn file into place.
// Unsynced leaves out the syncs (see platform::replace_file). On a thread
// that holds the StorageHold of the same directory, the write goes through
// that hold (its lock is already taken) instead of waiting for itself.
Status write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                         platform::Durability durability = platform::Durability::Synced);

// write_file_atomic, unless the file already holds exactly `bytes`: then
// nothing is written or synced, and no lock is waited for. For the small files
// rewritten after every exchange whose bytes mostly stay; a sync costs the
// most while another process fills the disk.
Status write_file_atomic_if_changed(const std::string& path, std::string_view bytes);

// write_file_atomic for a side file: a file of a data directory that no
// StorageHold writes (the peer book, the peer registry, the node id). While another thread
// of this process holds the directory's StorageHold (a save of "chain.json"
// under way), its lock already keeps the other processes out: the write goes
// ahead under it, one such write at a time, instead of waiting for the save.
Status write_side_file_atomic(const std::string& path, std::string_view bytes);
// The same, unless the file already holds exactly `bytes`.
Status write_side_file_atomic_if_changed(const std::string& path, std::string_view bytes);

// How this process writes the chain document (write_file_kept,
// write_file_atomic_kept): through the page cache, as by default, or in bulk
// past it (platform::Caching::Bulk). A process that runs a node chooses bulk:
// it rewrites the whole file on every block, and the copy into the cache is
// then most of its processor time. A command saves once and exits; the
// pages a write through the cache leaves serve the next command, and its own
// release of the old file, more cheaply than pages read back from the disk.
void set_chain_document_caching(platform::Caching caching);
[[nodiscard]] platform::Caching chain_document_caching();

// write_file_atomic, as chain_document_caching says, giving the file
// written open for reading: opened before the lock is let go, so that it is
// this file whatever replaces it later, and while it is open its inode is not
// given to another file.
Result<platform::File> write_file_atomic_kept(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// The same, the contents written piece by piece, never held whole.
Result<platform::File> write_file_atomic_kept(const std::string& path, const platform::WriteContents& contents,
                                              unsigned mode = 0644);

// The data directory for node files: created with every missing parent,
// new directories readable by the owner only (the wallet holds secret keys).
Status create_data_directory(const std::string& data_dir);

// `data_dir` joined with `name`.
std::string data_file_path(const std::string& data_dir, std::string_view name);

}  // namespace dax
