#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "crypto/fast_digest.hpp"
#include "platform/files.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_internal.hpp"

// The load: the roads from "chain.json" and the files beside it to a
// validated state (the status vouch, the record, the image, the parse), and
// the derived files a load leaves for the next.
namespace dax::chain_store_detail {

// Writes through the caller's hold when there is one, else takes the lock
// that every replacement of a data-directory file takes.
Status write_chain_text(const StorageHold* hold, const std::string& path, std::string_view text) {
  return hold != nullptr ? hold->write_file(path, text) : write_file_atomic(path, text);
}

ImageBlocks write_chain_image(const DerivedFiles& out, const std::string& data_dir, const ChainState& state,
                              const std::string& record, const DocumentLayout* layout) {
  ImageBlocks blocks;
  (void)out.write(data_file_path(data_dir, kImageFile), chain_image_bytes(state, record, &blocks, layout));
  return blocks;
}

namespace {

// The state the image beside the file holds for the bytes the record names,
// when it is whole and of the configured network. The blocks it shares with
// the cached state are copied from there, not decoded.
std::optional<ChainState> read_image_for(const ValidatedChainCache& cache, const std::string& data_dir,
                                         const std::string& record, const NodeConfig& config, ImageBlocks& blocks,
                                         std::optional<DocumentLayout>& layout) {
  Result<platform::MappedFile> image = platform::MappedFile::open(data_file_path(data_dir, kImageFile));
  if (!image.ok()) return std::nullopt;
  const std::string_view bytes = image.value().bytes();
  std::optional<ChainState> state;
  if (const ChainState* known = cache.known_blocks(config))
    state = read_chain_image_after(bytes, record, *known, cache.image_blocks(), &blocks, &layout);
  if (!state) state = read_chain_image(bytes, record, &blocks, &layout);
  if (!state || state->network != config.network.name) return std::nullopt;
  return state;
}

// The image read while the file was hashed, for the record that was kept
// beside it.
struct EarlyImage {
  std::string record;
  std::optional<ChainState> state;
  ImageBlocks blocks;
  std::optional<DocumentLayout> layout;
};

// The digest of the file's text. A saver leaves the record of what it wrote
// beside the file, so the image of those bytes is read meanwhile; it counts
// only when the digest turns out to be the one recorded. Not when the record
// names the cached bytes, which need no image.
FastDigest digest_reading_image(std::string_view text, const ValidatedChainCache& cache, const std::string& data_dir,
                                const std::string& kept, const NodeConfig& config, EarlyImage& early) {
  const std::optional<FastDigest> recorded = digest_recorded_in(kept, config);
  if (!recorded || cache.holds_bytes(*recorded)) return fast_digest(text);
  early.record = checked_record(*recorded, config);
  FastDigest digest;
  {
    std::jthread hasher([&] { digest = fast_digest(text); });
    early.state = read_image_for(cache, data_dir, early.record, config, early.blocks, early.layout);
  }
  return digest;
}

// The state the file's text holds, from its image when that is whole and
// names these bytes, else parsed (the image is then missing or stale).
Result<ChainState> read_file_state(const ValidatedChainCache& cache, const platform::MappedFile& file,
                                   const std::string& data_dir, const std::string& record, const NodeConfig& config,
                                   EarlyImage&& early, std::optional<ImageBlocks>& from_image,
                                   std::optional<DocumentLayout>& layout) {
  ImageBlocks blocks;
  std::optional<ChainState> imaged;
  if (early.record == record) {
    imaged = std::move(early.state);
    blocks = early.blocks;
    layout = std::move(early.layout);
  } else {
    imaged = read_image_for(cache, data_dir, record, config, blocks, layout);
  }
  if (imaged) {
    from_image = blocks;
    return std::move(*imaged);
  }
  file.fill();
  return parse_chain_file_text(file.bytes(), config);
}

// Lets `write` leave the derived files of the bytes read from a file of
// status `read`, while they are still the file's bytes: under the caller's
// hold, or, for a reader without one, under the other processes' lock when
// no other process holds it (a saver at work leaves those of what it
// writes), and only when the file still has that status (one that replaced
// it since left those of its own). Nothing then names bytes older than the
// file's, and a reader never waits for a saver to write what the saver
// writes anyway.
template <class Write>
void write_if_current(const StorageHold* hold, const std::string& dir, const std::string& path,
                      const platform::FileStatus& read, Write&& write) {
  std::optional<DirectoryLock> lock;
  if (hold == nullptr) {
    Result<std::optional<DirectoryLock>> taken = DirectoryLock::try_acquire(dir);
    if (!taken.ok() || !taken.value()) return;
    lock.emplace(std::move(*taken.value()));
  }
  const Result<platform::FileStatus> now = platform::file_status(path);
  if (!now.ok() || !(now.value() == read)) return;
  write(hold != nullptr ? DerivedFiles(*hold) : DerivedFiles(*lock));
}

}  // namespace

// The load, with the process's storage lock held by the caller.
Result<std::shared_ptr<const ChainState>> load_locked(const NodeConfig& config, const Clock& clock,
                                                      const StorageHold* hold) {
  // Read before any status of the file is taken, which is what lets a
  // status vouch for the bytes read after it.
  const std::int64_t clock_before_ns = platform::file_clock_ns();
  const std::string& dir = config.node.data_dir;
  const std::string path = data_file_path(dir, kChainFile);
  bool exists = DAX_TRY(platform::path_exists(path));
  if (!exists) {
    // Made only for the file to be written; a hold made it already.
    if (hold == nullptr) DAX_TRY_STATUS(create_data_directory(dir));
    ChainState fresh = DAX_TRY(new_chain_state(config));
    DAX_TRY_STATUS(write_chain_text(hold, path, chain_document_text(fresh)));
    return std::make_shared<ChainState>(std::move(fresh));
  }
  ChainStoreEngine& engine = chain_store_engine();
  ValidatedChainCache& cache = engine.validated;
  ChainLoadRoad& road = engine.last_road;
  road = ChainLoadRoad();
  if (cache.status_vouches(config, path)) {
    road = {ChainLoadRoad::Bytes::StatusVouched, ChainLoadRoad::From::LoadedChain, ChainLoadRoad::Check::ClockRule};
    DAX_TRY_STATUS(cache.recheck_block_times(config, clock));
    return cache.shared();
  }
  const std::string checked_path = data_file_path(dir, kCheckedFile);
  const std::string kept = read_kept_record(checked_path);
  // Mapped as read: a load from the image looks at no more of the text than
  // the block it checks, and need not wait for the rest of a file that is
  // still being read into the cache.
  std::optional<platform::MappedFile> file(
      DAX_TRY(platform::MappedFile::open(path, platform::MappedFile::Reading::InPlaces)));
  const platform::FileStatus status = file->status();
  const platform::FileStamp stamp(status, clock_before_ns);
  const std::string_view text = file->bytes();
  const std::optional<FastDigest> named = digest_named_by(kept, status, config);
  EarlyImage early;
  if (!named) file->fill();
  const FastDigest digest = named ? *named : digest_reading_image(text, cache, dir, kept, config, early);
  road.bytes = named ? ChainLoadRoad::Bytes::RecordNamed : ChainLoadRoad::Bytes::Hashed;
  if (cache.holds_bytes(digest) && cache.validated_under(config)) {
    road.from = ChainLoadRoad::From::LoadedChain;
    road.check = ChainLoadRoad::Check::ClockRule;
    // A file this process saved, or one still within its timestamp tick,
    // may vouch by now.
    cache.read_again(stamp, named ? std::optional<platform::FileStatus>(status) : std::nullopt);
    DAX_TRY_STATUS(cache.recheck_block_times(config, clock));
    return cache.shared();
  }
  const std::string record = checked_record(digest, config);
  const std::string named_record = record + status_line(status);
  // Bytes the record names passed a whole replay: only the clock rule is
  // left, and the extension need not be verified to know it.
  const bool vouched = kept == record || kept == named_record;
  std::optional<ImageBlocks> from_image;
  std::optional<DocumentLayout> layout;
  std::optional<std::string> record_due;
  ChainState state = DAX_TRY(read_file_state(cache, *file, dir, record, config, std::move(early), from_image, layout));
  if (from_image) road.from = ChainLoadRoad::From::Image;
  // Read: the file's pages need not stay beside the replay and the image.
  file.reset();
  road.check = ChainLoadRoad::Check::Extension;
  if (vouched || !cache.extended_by(state, config, clock)) {
    const bool replayed = !vouched;
    road.check = replayed ? ChainLoadRoad::Check::Replay : ChainLoadRoad::Check::ClockRule;
    if (replayed) {
      DAX_TRY_STATUS(verify_chain_replay(state, config, clock));
    } else if (latest_block_time(state) > future_time_limit(config, clock)) {
      return Error("future timestamp");
    }
    // Only a later load's time rides on it. A record that names the file
    // already, by a status the saver vouched for, is left as it is.
    if (replayed) {
      record_due = stamp.settled() ? named_record : record;
    } else if (kept == record && stamp.settled()) {
      record_due = named_record;
    }
  }
  ImageBlocks image_blocks = from_image ? *from_image : ImageBlocks{};
  if (record_due || !from_image) {
    // The image first: whoever finds the record finds the image it keys.
    write_if_current(hold, dir, path, status, [&](const DerivedFiles& out) {
      if (!from_image) image_blocks = write_chain_image(out, dir, state, record);
      if (record_due) (void)out.write(checked_path, *record_due);
    });
  }
  cache.remember(config, digest, stamp, std::move(state), image_blocks, std::move(layout));
  if (named) cache.named_by(status);
  return cache.shared();
}

}  // namespace dax::chain_store_detail
