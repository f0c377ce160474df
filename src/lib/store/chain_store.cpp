#include "store/chain_store.hpp"

#include <memory>
#include <optional>
#include <thread>

#include "chain/storage.hpp"
#include "platform/files.hpp"
#include "store/chain_store_internal.hpp"

// The entry points and the save; the load is chain_store_load.cpp's, the
// hand-over of the loaded state for a change and its return are the
// validated cache's (chain_store_cache.cpp).
namespace dax {
namespace {

using namespace chain_store_detail;

// The status of `written` when it is the file stamped as `stamped` before
// it took its name: nothing has written to it since.
std::optional<platform::FileStatus> placed_as_stamped(const platform::File& written,
                                                      const std::optional<platform::FileStatus>& stamped) {
  if (!stamped) return std::nullopt;
  Result<platform::FileStatus> now = written.status();
  if (!now.ok()) return std::nullopt;
  const platform::FileStatus& s = now.value();
  if (s.device != stamped->device || s.inode != stamped->inode || s.size != stamped->size ||
      s.modified_ns != stamped->modified_ns)
    return std::nullopt;
  return s;
}

// The save, with the hold taken by the caller. The state kept is `owned`,
// moved, when given, else a copy of `state` (its object).
//
// A saver of a grown chain leaves the derived files of what it writes
// (image, then record) before the file takes its name, so that a reader that
// finds the new file finds them too, and then names the file by its status in
// the record, so that the reader need not read the file to know its bytes.
Result<std::shared_ptr<const ChainState>> save_locked(const NodeConfig& config, const ChainState& state,
                                                      ChainState* owned, const StorageHold& hold) {
  ValidatedChainCache& cache = chain_store_engine().validated;
  // The file is replaced now, within its timestamp tick.
  cache.file_replacing();
  // The hold made the directory, and it stays while the hold lives.
  const std::string& dir = config.node.data_dir;
  const std::string path = data_file_path(dir, kChainFile);
  const std::string checked_path = data_file_path(dir, kCheckedFile);
  const bool returned = cache.handed_back(config, state);
  // A saver that grew the chain it loaded (a node, a miner, a synchronisation)
  // reads the file back next: the state it wrote is what a fresh load of these
  // bytes gives, once it holds as a replay would find. Other processes then
  // read it without a replay.
  const bool valid =
      state.network == config.network.name && (returned || cache.extended_by(state, config, system_clock()));
  // Such a state copies what it kept of the file from the file's own text,
  // when the file is known to hold what the writer made of its state.
  std::optional<platform::MappedFile> old_file;
  if (valid && cache.knows_layout()) {
    Result<platform::MappedFile> mapped = platform::MappedFile::open(path);
    if (mapped.ok()) old_file.emplace(std::move(mapped).value());
  }
  const std::optional<OldFile> old = cache.old_file(old_file);
  const DerivedFiles derived(hold);
  // The image of the state is made while the file is written; only its key
  // (the record, of the file's digest) and the file's layout wait for the end.
  std::optional<ChainImageDraft> draft;
  std::optional<std::jthread> drafter;
  if (valid) {
    const std::size_t key_size = checked_record(FastDigest{}, config).size();
    drafter.emplace([&draft, &state, key_size] { draft = draft_chain_image(state, key_size); });
  }
  std::string record;
  ImageBlocks image_blocks;
  std::optional<platform::FileStatus> stamped;
  const BeforePlaced before_placed = [&](const platform::File& written, const WrittenParts& parts) {
    // Stamped with a time no later write leaves, in this tick or after, while
    // nothing else writes to it: the file that takes the name with it holds
    // exactly these bytes until its times change. Where the file system
    // cannot keep such a time, or the look fails, nothing is stamped.
    Result<std::optional<platform::FileStatus>> stamp = written.stamp_precise_modification_time();
    if (stamp.ok()) stamped = stamp.value();
    record = checked_record(parts.digest, config);
    drafter.reset();
    if (!draft) return;
    const std::string image = finish_chain_image(std::move(*draft), record, &image_blocks, &parts.layout);
    draft.reset();
    (void)derived.write(data_file_path(dir, kImageFile), image);
    (void)derived.write(checked_path, record);
  };
  Result<WrittenDocument> written_document =
      write_document_kept(&hold, path, state, old ? &*old : nullptr, valid ? &before_placed : nullptr);
  drafter.reset();
  WrittenDocument document = DAX_TRY(std::move(written_document));
  cache.file_replaced();
  std::optional<platform::File> written = std::move(document.file);
  if (valid) {
    const FastDigest digest = document.digest;
    std::optional<platform::FileStatus> placed;
    {
      // The old file's mapping holds the last reference to the file just
      // replaced: letting it go frees all its pages and blocks, which on a
      // long chain takes as long as a write, so a worker does it meanwhile.
      // Owned and joined here.
      std::optional<std::jthread> old_file_release;
      if (old_file) old_file_release.emplace([&old_file] { old_file.reset(); });
      if (written) placed = placed_as_stamped(*written, stamped);
      if (placed && record == checked_record(digest, config))
        (void)derived.write(checked_path, record + status_line(*placed));
    }
    if (owned != nullptr) {
      owned->cache.set_mark(0);
      cache.remember(config, digest, platform::FileStamp(), std::move(*owned), image_blocks,
                     std::move(document.layout));
    } else if (!cache.remember_extension(config, digest, state, image_blocks, std::move(document.layout))) {
      // The cached blocks are a prefix of the saved ones: the extension was just verified.
      cache.remember(config, digest, platform::FileStamp(), state, image_blocks, std::move(document.layout));
    }
    // Unopened, the file is not known by its status: a later load reads it.
    if (written && placed) cache.remember_written(std::move(*written), *placed);
    return cache.shared();
  }
  if (owned != nullptr) return std::shared_ptr<const ChainState>(std::make_shared<ChainState>(std::move(*owned)));
  return std::shared_ptr<const ChainState>();
}

}  // namespace

using chain_store_detail::chain_store_engine;
using chain_store_detail::kChainFile;
using chain_store_detail::load_locked;

std::string chain_file_path(const NodeConfig& config) { return data_file_path(config.node.data_dir, kChainFile); }

Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const NodeConfig& config, const Clock& clock) {
  const StorageLock guard;
  return load_locked(config, clock, nullptr).as_own_fault();
}

Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const StorageHold& hold, const NodeConfig& config,
                                                                  const Clock& clock) {
  hold.check_covers(config.node.data_dir);
  return load_locked(config, clock, &hold).as_own_fault();
}

Result<ChainState> load_chain_state(const NodeConfig& config, const Clock& clock) {
  std::shared_ptr<const ChainState> shared = DAX_TRY(load_chain_state_shared(config, clock));
  return ChainState(*shared);
}

Result<ChainState> load_chain_state(const StorageHold& hold, const NodeConfig& config, const Clock& clock) {
  std::shared_ptr<const ChainState> shared = DAX_TRY(load_chain_state_shared(hold, config, clock));
  return chain_store_engine().validated.hand_over(std::move(shared));
}

ChainState take_chain_state(const StorageHold& hold, std::shared_ptr<const ChainState> held) {
  (void)hold;
  return chain_store_engine().validated.hand_over(std::move(held));
}

std::shared_ptr<const ChainState> return_unchanged_chain_state(const StorageHold& hold, ChainState&& state) {
  (void)hold;
  return chain_store_engine().validated.give_back_unchanged(std::move(state));
}

Status save_chain_state(const NodeConfig& config, const ChainState& state) {
  // The whole save under the other processes' lock too: the derived files
  // are written within it, before the file takes its name.
  Result<StorageHold> hold = StorageHold::acquire(config.node.data_dir);
  if (!hold.ok()) return std::move(hold).error().as_own_fault();
  Result<std::shared_ptr<const ChainState>> saved = save_locked(config, state, nullptr, hold.value());
  if (!saved.ok()) return std::move(saved).error().as_own_fault();
  return success();
}

Status save_chain_state(const StorageHold& hold, const NodeConfig& config, const ChainState& state) {
  hold.check_covers(config.node.data_dir);
  Result<std::shared_ptr<const ChainState>> saved = save_locked(config, state, nullptr, hold);
  if (!saved.ok()) return std::move(saved).error().as_own_fault();
  return success();
}

Result<std::shared_ptr<const ChainState>> save_chain_state(const StorageHold& hold, const NodeConfig& config,
                                                           ChainState&& state) {
  hold.check_covers(config.node.data_dir);
  return save_locked(config, state, &state, hold).as_own_fault();
}

std::uint64_t written_chain_file_mark(const StorageHold& hold, const NodeConfig& config) {
  hold.check_covers(config.node.data_dir);
  const chain_store_detail::ValidatedChainCache& cache = chain_store_engine().validated;
  if (!cache.validated_under(config)) return 0;
  Result<platform::FileStatus> status = platform::file_status(data_file_path(config.node.data_dir, kChainFile));
  if (!status.ok() || !cache.is_the_written_file(status.value())) return 0;
  return cache.written_mark();
}

Result<StorageHold> hold_chain_file(const NodeConfig& config, const Clock& clock) {
  (void)load_chain_state_shared(config, clock);
  return StorageHold::acquire(config.node.data_dir);
}

}  // namespace dax
