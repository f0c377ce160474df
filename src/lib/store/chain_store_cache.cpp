#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <variant>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_cache.hpp"
#include "crypto/hash.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_internal.hpp"
#include "util/hex.hpp"

// The validated cache of the loaded chain and the replay record beside the
// file.
namespace dax::chain_store_detail {

ChainStoreEngine& chain_store_engine() {
  static ChainStoreEngine& engine = *new ChainStoreEngine;
  return engine;
}

std::uint32_t latest_block_time(const ChainState& state) {
  std::uint32_t latest = 0;
  for (std::size_t i = 1; i < state.blocks.size(); ++i) latest = std::max(latest, state.blocks[i].header.time);
  return latest;
}

std::uint64_t future_time_limit(const NodeConfig& config, const Clock& clock) {
  std::uint64_t limit = static_cast<std::uint64_t>(saturated_unix_time(clock)) + config.consensus.max_future_time_secs;
  return std::min<std::uint64_t>(limit, 0xFFFFFFFFu);
}

namespace {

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

StateShape shape_of(const ChainState& state) {
  return StateShape{state.blocks.size(), state.utxos.size(), state.mempool.size(), tip_hash(state)};
}

}  // namespace

std::shared_ptr<const ChainState> ValidatedChainCache::shared() const {
  const HeldState* h = held();
  return h != nullptr ? std::shared_ptr<const ChainState>(h->state) : nullptr;
}

bool ValidatedChainCache::holds_bytes(const FastDigest& digest) const {
  return held() != nullptr && file_digest_ == digest;
}

// Then only the added blocks need a replay (a chain grown by a block or a
// synchronised page). A failure is left to the full replay, which gives its
// message.
bool ValidatedChainCache::extended_by(const ChainState& state, const NodeConfig& config, const Clock& clock) const {
  const HeldState* h = held();
  if (h == nullptr || !validated_under(config)) return false;
  return recheck_block_times(config, clock).ok() && verify_chain_extension(*h->state, state, config, clock).ok();
}

Status ValidatedChainCache::recheck_block_times(const NodeConfig& config, const Clock& clock) const {
  if (latest_block_time_ > future_time_limit(config, clock)) return Error("future timestamp");
  return success();
}

bool ValidatedChainCache::status_vouches(const NodeConfig& config, const std::string& path) const {
  if (held() == nullptr || !validated_under(config)) return false;
  Result<platform::FileStatus> status = platform::file_status(path);
  if (!status.ok()) return false;
  return file_stamp_.vouches_for(status.value()) || is_the_written_file(status.value()) ||
         named_status_ == status.value();
}

bool ValidatedChainCache::is_the_written_file(const platform::FileStatus& status) const {
  return written_file_.has_value() && written_status_ == status;
}

const ChainState* ValidatedChainCache::known_blocks(const NodeConfig& config) const {
  const HeldState* h = held();
  if (h == nullptr || !validated_under(config) || image_blocks_.count == 0) return nullptr;
  return h->state.get();
}

std::optional<OldFile> ValidatedChainCache::old_file(const std::optional<platform::MappedFile>& mapped) const {
  if (!mapped || !file_layout_) return std::nullopt;
  return OldFile{mapped->bytes(), *file_layout_, file_digest_};
}

void ValidatedChainCache::read_again(const platform::FileStamp& stamp,
                                     const std::optional<platform::FileStatus>& named) {
  file_stamp_ = stamp;
  if (named) named_status_ = *named;
}

void ValidatedChainCache::file_replacing() {
  file_stamp_ = platform::FileStamp();
  named_status_.reset();
  written_file_.reset();
}

void ValidatedChainCache::file_replaced() {
  file_layout_.reset();
  if (std::holds_alternative<LentState>(state_)) state_ = NoState{};
}

void ValidatedChainCache::describe(const NodeConfig& config, const FastDigest& digest, const platform::FileStamp& stamp,
                                   const ImageBlocks& image_blocks, std::optional<DocumentLayout> layout) {
  if (!validated_under(config)) config_ = clone_node_config(config);
  image_blocks_ = image_blocks;
  file_digest_ = digest;
  file_layout_ = std::move(layout);
  file_stamp_ = stamp;
  named_status_.reset();
  written_file_.reset();
}

// Only what differs from the held state is copied (the blocks added, the
// outputs they spent or made, the pool and the derived data), not the blocks
// and outputs it already has. What it leaves equals a whole copy of `state`.
bool ValidatedChainCache::remember_extension(const NodeConfig& config, const FastDigest& digest,
                                             const ChainState& state, const ImageBlocks& image_blocks,
                                             DocumentLayout&& layout) {
  HeldState* h = std::get_if<HeldState>(&state_);
  if (h == nullptr || h->state.use_count() != 1 || !validated_under(config)) return false;
  ChainState& kept = *h->state;
  if (kept.blocks.size() > state.blocks.size()) return false;
  describe(config, digest, platform::FileStamp(), image_blocks, std::move(layout));
  for (std::size_t i = std::max<std::size_t>(kept.blocks.size(), 1); i < state.blocks.size(); ++i)
    latest_block_time_ = std::max(latest_block_time_, state.blocks[i].header.time);
  kept.network = state.network;
  const std::size_t first_added = kept.blocks.size();
  kept.blocks.insert(kept.blocks.end(), state.blocks.begin() + static_cast<std::ptrdiff_t>(first_added),
                     state.blocks.end());
  follow_added_blocks(kept.utxos, state, first_added);
  kept.mempool = state.mempool;
  kept.cache = state.cache;
  // A new identity for the grown state: whoever watched the old one weakly
  // (the desktop's kept figures) must see a state it has not seen.
  h->state = std::make_shared<ChainState>(std::move(kept));
  return true;
}

// The file just written holds the held state's bytes: a later load knows
// them from its status alone (see the saver's stamp in chain_store.cpp).
void ValidatedChainCache::remember_written(platform::File&& written, const platform::FileStatus& placed) {
  written_status_ = placed;
  written_file_.emplace(std::move(written));
  ++written_mark_;
}

// With the storage lock held. A holder that may still read `held` gets its
// copy; otherwise it is moved out, and the held state, when it is that, is
// lent until it comes back. Nothing takes a new reference to a state but
// from the cache under this lock or from a reference of its own, so a count
// of one (two with the cache's) is safe to act on.
ChainState ValidatedChainCache::hand_over(std::shared_ptr<const ChainState> held_out) {
  if (held_out == nullptr) return ChainState{};
  const HeldState* h = held();
  const bool loaded = h != nullptr && held_out == h->state;
  if (held_out.use_count() > (loaded ? 2 : 1)) return ChainState(*held_out);
  if (loaded) state_ = NoState{};
  ChainState out = std::move(const_cast<ChainState&>(*held_out));
  held_out.reset();
  if (loaded) {
    const LentState lent{++last_mark_, shape_of(out)};
    out.cache.set_mark(lent.mark);
    state_ = lent;
  }
  return out;
}

bool ValidatedChainCache::handed_back(const NodeConfig& config, const ChainState& state) const {
  const LentState* lent = std::get_if<LentState>(&state_);
  return lent != nullptr && state.cache.mark() == lent->mark && validated_under(config) &&
         state.network == config.network.name && current_chain_cache(state, config) != nullptr;
}

std::shared_ptr<const ChainState> ValidatedChainCache::give_back_unchanged(ChainState&& state) {
  const LentState* lent = std::get_if<LentState>(&state_);
  if (lent == nullptr || state.cache.mark() != lent->mark || !(shape_of(state) == lent->shape))
    return std::make_shared<ChainState>(std::move(state));
  state.cache.set_mark(0);
  auto back = std::make_shared<ChainState>(std::move(state));
  state_ = HeldState{back};
  return back;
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
  std::optional<platform::MappedFile> file(DAX_TRY(platform::MappedFile::open(path)));
  const platform::FileStatus status = file->status();
  const platform::FileStamp stamp(status, clock_before_ns);
  const std::string_view text = file->bytes();
  const std::optional<FastDigest> named = digest_named_by(kept, status, config);
  EarlyImage early;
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
  ChainState state = DAX_TRY(read_file_state(cache, text, dir, record, config, std::move(early), from_image, layout));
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
