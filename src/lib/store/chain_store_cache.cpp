#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_internal.hpp"
#include "crypto/hash.hpp"
#include "util/hex.hpp"

// The validated cache of the loaded chain and the replay record beside the
// file.
namespace dax::chain_store_detail {

ValidatedChainCache& validated_cache() {
  // Never destroyed: freeing a long chain's millions of pieces at exit costs
  // a command as much as its image write, and the system takes it all back.
  static ValidatedChainCache& cache = *new ValidatedChainCache;
  return cache;
}

std::uint32_t latest_block_time(const ChainState& state) {
  std::uint32_t latest = 0;
  for (std::size_t i = 1; i < state.blocks.size(); ++i) latest = std::max(latest, state.blocks[i].header.time);
  return latest;
}

// The outputs of the blocks from `first_added` on, spent or made, as they
// stand in `state`: applied to the outputs of the blocks below, this gives
// `state`'s own, which a replay of its blocks gives. A whole copy where the
// counts say otherwise.
void follow_added_blocks(UtxoMap& utxos, const ChainState& state, std::size_t first_added) {
  for (std::size_t height = first_added; height < state.blocks.size(); ++height) {
    for (const Transaction& tx : state.blocks[height].transactions) {
      for (const TxIn& in : tx.inputs) utxos.erase(in.previous_output);
      const Hash256 txid = transaction_id(tx);
      for (std::uint32_t vout = 0; vout < tx.outputs.size(); ++vout) {
        const OutPoint outpoint{txid, vout};
        const auto made = state.utxos.find(outpoint);
        if (made != state.utxos.end()) utxos.insert_or_assign(outpoint, made->second);
      }
    }
  }
  if (utxos.size() != state.utxos.size()) utxos = state.utxos;
}

// A saved state that extends the cached one, which nothing else holds: only
// what differs from it is copied (the blocks added, the outputs they spent or
// made, the pool and the derived data), not the blocks and outputs it already
// has. What it leaves equals a
// whole copy of `state`.
bool remember_extension_in_place(ValidatedChainCache& cache, const NodeConfig& config, const FastDigest& digest,
                                 const ChainState& state, const ImageBlocks& image_blocks, DocumentLayout&& layout) {
  if (!cache.state || cache.state.use_count() != 1 || !(cache.config == config)) return false;
  ChainState& kept = *cache.state;
  if (kept.blocks.size() > state.blocks.size()) return false;
  cache.file_digest = digest;
  cache.file_layout = std::move(layout);
  cache.file_stamp = platform::FileStamp();
  cache.named_status.reset();
  cache.written_file.reset();
  cache.image_blocks = image_blocks;
  for (std::size_t i = std::max<std::size_t>(kept.blocks.size(), 1); i < state.blocks.size(); ++i)
    cache.latest_block_time = std::max(cache.latest_block_time, state.blocks[i].header.time);
  kept.network = state.network;
  const std::size_t first_added = kept.blocks.size();
  kept.blocks.insert(kept.blocks.end(), state.blocks.begin() + static_cast<std::ptrdiff_t>(first_added),
                     state.blocks.end());
  follow_added_blocks(kept.utxos, state, first_added);
  kept.mempool = state.mempool;
  kept.cache = state.cache;
  cache.lent_mark = 0;
  // A new identity for the grown state: whoever watched the old one weakly
  // (the desktop's kept figures) must see a state it has not seen.
  cache.state = std::make_shared<ChainState>(std::move(kept));
  return true;
}

Status recheck_block_times(const ValidatedChainCache& cache, const NodeConfig& config, const Clock& clock);

// The file just written holds the cached state's bytes: a later load knows
// them from its status alone (see the saver's stamp in chain_store.cpp).
void remember_written(ValidatedChainCache& cache, platform::File&& written, const platform::FileStatus& placed) {
  cache.written_status = placed;
  cache.written_file.emplace(std::move(written));
  ++cache.written_mark;
}

// The latest block time the future-time rule lets through now.
std::uint64_t future_time_limit(const NodeConfig& config, const Clock& clock) {
  std::uint64_t limit = static_cast<std::uint64_t>(saturated_unix_time(clock)) + config.consensus.max_future_time_secs;
  return std::min<std::uint64_t>(limit, 0xFFFFFFFFu);
}

bool is_the_written_file(const ValidatedChainCache& cache, const platform::FileStatus& status) {
  return cache.written_file.has_value() && cache.written_status == status;
}

// Whether the file at `path` still holds the cached bytes under the same
// configuration, known from its status alone.
bool status_vouches_for_cache(const ValidatedChainCache& cache, const NodeConfig& config, const std::string& path) {
  if (!cache.state || !(cache.config == config)) return false;
  Result<platform::FileStatus> status = platform::file_status(path);
  if (!status.ok()) return false;
  return cache.file_stamp.vouches_for(status.value()) || is_the_written_file(cache, status.value()) ||
         cache.named_status == status.value();
}

// Whether `state` only adds blocks to the cached chain and holds: then only
// the added blocks need a replay (a chain grown by a block or a synchronised
// page). A failure is left to the full replay, which gives its message.
bool extends_cached_chain(const ValidatedChainCache& cache, const ChainState& state, const NodeConfig& config,
                          const Clock& clock) {
  if (!cache.state || !(cache.config == config)) return false;
  return recheck_block_times(cache, config, clock).ok() &&
         verify_chain_extension(*cache.state, state, config, clock).ok();
}

// The future-time rule over the cached state's blocks after genesis, as a
// replay applies it; every other rule already held for these blocks.
Status recheck_block_times(const ValidatedChainCache& cache, const NodeConfig& config, const Clock& clock) {
  if (cache.latest_block_time > future_time_limit(config, clock)) return Error("future timestamp");
  return success();
}

// The record beside "chain.json" that the bytes it names passed a whole
// replay under the consensus settings it names: a later process that reads
// the same bytes under the same settings checks only the clock rule. Keyed by
// digests of both, so a changed, replaced or damaged file on either side
// names nothing and costs just the replay it would have cost anyway.
constexpr std::string_view kCheckedHeader = "dax chain checked 1";

std::string consensus_settings_text(const NodeConfig& config) {
  NodeConfig key;
  key.network = config.network;
  key.consensus = config.consensus;
  key.features = config.features;
  key.kns = config.kns;
  key.mur = config.mur;
  return write_node_config_toml(key);
}

std::string checked_record(const FastDigest& chain_digest, const NodeConfig& config) {
  return fmt::format("{}\n{}\n{}\n", kCheckedHeader, fast_digest_hex(chain_digest),
                     hex_encode(sha256(as_bytes(consensus_settings_text(config)))));
}

// The record as kept beside the file; empty when there is none to read.
std::string read_kept_record(const std::string& path) {
  std::string kept;
  if (!platform::read_file_with_status(path, kept).ok()) kept.clear();
  return kept;
}

// A last line of the record naming the file by its status, so that a later
// process knows the file's digest without reading it (see chain_store.hpp
// for when a status names the bytes).
std::string status_line(const platform::FileStatus& s) {
  return fmt::format("file {} {} {} {} {}\n", s.device, s.inode, s.size, s.modified_ns, s.changed_ns);
}

// The digest the kept record names under these settings, whatever file it
// was written for.
std::optional<FastDigest> digest_recorded_in(const std::string& kept, const NodeConfig& config) {
  const std::size_t line = kept.find('\n');
  if (line == std::string::npos) return std::nullopt;
  FastDigest digest;
  Result<Bytes> bytes = hex_decode(std::string_view(kept).substr(line + 1, 2 * digest.bytes.size()));
  if (!bytes.ok() || bytes.value().size() != digest.bytes.size()) return std::nullopt;
  std::copy(bytes.value().begin(), bytes.value().end(), digest.bytes.begin());
  if (!kept.starts_with(checked_record(digest, config))) return std::nullopt;
  return digest;
}

// The digest of the file's bytes, when the kept record names the file with
// status `now` under these settings.
std::optional<FastDigest> digest_named_by(const std::string& kept, const platform::FileStatus& now,
                                          const NodeConfig& config) {
  const std::optional<FastDigest> digest = digest_recorded_in(kept, config);
  if (!digest || kept != checked_record(*digest, config) + status_line(now)) return std::nullopt;
  return digest;
}

// Writes through the caller's hold when there is one, else takes the lock
// that every replacement of a data-directory file takes.
Status write_chain_text(const StorageHold* hold, const std::string& path, std::string_view text) {
  return hold != nullptr ? hold->write_file(path, text) : write_file_atomic(path, text);
}

Status DerivedFiles::write(const std::string& path, std::string_view text) const {
  return platform::replace_file(path, path + ".tmp", text, 0644, platform::Durability::Unsynced);
}

ImageBlocks write_chain_image(const DerivedFiles& out, const std::string& data_dir, const ChainState& state,
                              const std::string& record, const DocumentLayout* layout) {
  ImageBlocks blocks;
  (void)out.write(data_file_path(data_dir, kImageFile), chain_image_bytes(state, record, &blocks, layout));
  return blocks;
}

// The cached state, when an image of a grown file may begin with its blocks.
const ChainState* known_blocks(const ValidatedChainCache& cache, const NodeConfig& config) {
  if (!cache.state || !(cache.config == config) || cache.image_blocks.count == 0) return nullptr;
  return cache.state.get();
}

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
  if (const ChainState* known = known_blocks(cache, config))
    state = read_chain_image_after(bytes, record, *known, cache.image_blocks, &blocks, &layout);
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
  if (!recorded || (cache.state && cache.file_digest == *recorded)) return fast_digest(text);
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
Result<ChainState> read_file_state(const ValidatedChainCache& cache, std::string_view text, const std::string& data_dir,
                                   const std::string& record, const NodeConfig& config, EarlyImage&& early,
                                   std::optional<ImageBlocks>& from_image, std::optional<DocumentLayout>& layout) {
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
  return parse_chain_file_text(text, config);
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
  ValidatedChainCache& cache = validated_cache();
  ChainLoadRoad& road = last_load_road();
  road = ChainLoadRoad();
  if (status_vouches_for_cache(cache, config, path)) {
    road = {ChainLoadRoad::Bytes::StatusVouched, ChainLoadRoad::From::LoadedChain, ChainLoadRoad::Check::ClockRule};
    DAX_TRY_STATUS(recheck_block_times(cache, config, clock));
    return cache.state;
  }
  const std::string checked_path = data_file_path(dir, kCheckedFile);
  const std::string kept = read_kept_record(checked_path);
  std::optional<platform::MappedFile> file(DAX_TRY(platform::MappedFile::open(path)));
  const platform::FileStatus status = file->status();
  const platform::FileStamp stamp(status, clock_before_ns);
  const std::string_view text = file->bytes();
  cache.file_size = text.size();
  const std::optional<FastDigest> named = digest_named_by(kept, status, config);
  EarlyImage early;
  const FastDigest digest = named ? *named : digest_reading_image(text, cache, dir, kept, config, early);
  road.bytes = named ? ChainLoadRoad::Bytes::RecordNamed : ChainLoadRoad::Bytes::Hashed;
  if (cache.state && cache.file_digest == digest && cache.config == config) {
    road.from = ChainLoadRoad::From::LoadedChain;
    road.check = ChainLoadRoad::Check::ClockRule;
    // A file this process saved, or one still within its timestamp tick,
    // may vouch by now.
    cache.file_stamp = stamp;
    if (named) cache.named_status = status;
    DAX_TRY_STATUS(recheck_block_times(cache, config, clock));
    return cache.state;
  }
  const std::string record = checked_record(digest, config);
  const std::string named_record = record + status_line(status);
  // Bytes the record names passed a whole replay: only the clock rule is
  // left, and the extension need not be verified to know it.
  const bool vouched = kept == record || kept == named_record;
  std::optional<ImageBlocks> from_image;
  std::optional<DocumentLayout> layout;
  std::optional<std::string> record_due;
  ChainState state = DAX_TRY(read_file_state(cache, text, dir, record, config, std::move(early), from_image, layout));
  if (from_image) road.from = ChainLoadRoad::From::Image;
  // Read: the file's pages need not stay beside the replay and the image.
  file.reset();
  road.check = ChainLoadRoad::Check::Extension;
  if (vouched || !extends_cached_chain(cache, state, config, clock)) {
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
  remember_validated(cache, config, digest, stamp, std::move(state), image_blocks, std::move(layout));
  if (named) cache.named_status = status;
  return cache.state;
}

}  // namespace dax::chain_store_detail
