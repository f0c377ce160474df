#include "consensus/chain_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "chain/chain_json.hpp"
#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_cache.hpp"
#include "crypto/fast_digest.hpp"
#include "crypto/hash.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

constexpr std::string_view kChainFile = "chain.json";

constexpr std::string_view kPersistedChainFields[] = {"network", "blocks", "utxos", "mempool"};
constexpr std::string_view kPersistedUtxoFields[] = {"outpoint", "coin"};
constexpr json::RecordShape kPersistedChainState{"struct PersistedChainState", kPersistedChainFields};
constexpr json::RecordShape kPersistedUtxo{"struct PersistedUtxo", kPersistedUtxoFields};

struct PersistedUtxo {
  OutPoint outpoint;
  CoinRecord coin;
};

struct PersistedChainState {
  std::string network;
  std::vector<Block> blocks;
  std::vector<PersistedUtxo> utxos;
  std::vector<Transaction> mempool;
};

Result<PersistedUtxo> read_persisted_utxo(json::Reader& r) {
  PersistedUtxo out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      out.outpoint = DAX_TRY(read_outpoint_json(in));
    } else {
      out.coin = DAX_TRY(read_coin_record_json(in));
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kPersistedUtxo, field));
  return out;
}

Result<PersistedChainState> read_persisted_chain(json::Reader& r) {
  PersistedChainState out;
  auto block = [&](json::Reader& in) -> Status {
    out.blocks.push_back(DAX_TRY(read_block_json(in)));
    return success();
  };
  auto utxo = [&](json::Reader& in) -> Status {
    out.utxos.push_back(DAX_TRY(read_persisted_utxo(in)));
    return success();
  };
  auto tx = [&](json::Reader& in) -> Status {
    out.mempool.push_back(DAX_TRY(read_transaction_json(in)));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.network = DAX_TRY(in.read_string()); return success();
      case 1: return in.read_seq(block);
      case 2: return in.read_seq(utxo);
      default: return in.read_seq(tx);
    }
  };
  DAX_TRY_STATUS(r.read_record(kPersistedChainState, field));
  return out;
}

// What a state handed over for a change looked like, to tell one given back
// unchanged from one that was changed after all.
struct StateShape {
  std::size_t blocks = 0;
  std::size_t utxos = 0;
  std::size_t pool = 0;
  Hash256 tip{};
  friend bool operator==(const StateShape&, const StateShape&) = default;
};

StateShape shape_of(const ChainState& state) {
  return StateShape{state.blocks.size(), state.utxos.size(), state.mempool.size(), tip_hash(state)};
}

// The last state this process loaded and fully validated, with what it was
// validated from. A load of the same bytes under the same configuration gives
// the same state; only the future-time rule depends on the clock, so only it is
// checked again. Guarded by the storage lock.
struct ValidatedChainCache {
  NodeConfig config;
  // The digest of the file's bytes, which stand for them: the same digest is
  // the same bytes.
  FastDigest file_digest{};
  // The size of the file last read or written, whichever state it held.
  std::size_t file_size = 0;
  // The status of the file the bytes were read from: while it vouches, a
  // load need not read the file to know it holds the same bytes.
  platform::FileStamp file_stamp;
  // The file this process wrote last, kept open so that its inode is not
  // given to another file, and its status right after the write: every
  // replacement gives the name another inode, so while the name still has
  // this status it holds the bytes written, unread.
  std::optional<platform::File> written_file;
  platform::FileStatus written_status;
  // Handed out read-only; changed in place only while nothing else holds it.
  // Every state handed out, here or not, is made mutable, so that one nothing
  // else holds can be handed over for a change.
  std::shared_ptr<ChainState> state;
  // The latest time of the state's blocks after genesis (0 when none), which
  // is all the future-time rule needs of them on a hit.
  std::uint32_t latest_block_time = 0;
  // Nonzero while the state was handed over for a change and has not come
  // back: `state` is empty, the rest still describes the file, and the state
  // out there bears this mark and had this shape.
  std::uint64_t lent_mark = 0;
  StateShape lent_shape;
  std::uint64_t last_mark = 0;
};

ValidatedChainCache& validated_cache() {
  static ValidatedChainCache cache;
  return cache;
}

std::uint32_t latest_block_time(const ChainState& state) {
  std::uint32_t latest = 0;
  for (std::size_t i = 1; i < state.blocks.size(); ++i) latest = std::max(latest, state.blocks[i].header.time);
  return latest;
}

// The state it replaces is let go before the new one is made, so that a
// saver's peak is its own state and this one.
template <class State>
void remember_validated(ValidatedChainCache& cache, const NodeConfig& config, const FastDigest& digest,
                        const platform::FileStamp& stamp, State&& state) {
  if (!(cache.config == config)) cache.config = clone_node_config(config);
  cache.file_digest = digest;
  cache.file_stamp = stamp;
  cache.written_file.reset();
  cache.latest_block_time = latest_block_time(state);
  cache.lent_mark = 0;
  cache.state.reset();
  cache.state = std::make_shared<ChainState>(std::forward<State>(state));
}

// A saved state that extends the cached one, which nothing else holds: only
// what differs from it is copied (the blocks added, the outputs, the pool and
// the derived data), not the blocks it already has. What it leaves equals a
// whole copy of `state`.
bool remember_extension_in_place(ValidatedChainCache& cache, const NodeConfig& config, const FastDigest& digest,
                                 const ChainState& state) {
  if (!cache.state || cache.state.use_count() != 1 || !(cache.config == config)) return false;
  ChainState& kept = *cache.state;
  if (kept.blocks.size() > state.blocks.size()) return false;
  cache.file_digest = digest;
  cache.file_stamp = platform::FileStamp();
  cache.written_file.reset();
  for (std::size_t i = std::max<std::size_t>(kept.blocks.size(), 1); i < state.blocks.size(); ++i)
    cache.latest_block_time = std::max(cache.latest_block_time, state.blocks[i].header.time);
  kept.network = state.network;
  kept.blocks.insert(kept.blocks.end(), state.blocks.begin() + static_cast<std::ptrdiff_t>(kept.blocks.size()),
                     state.blocks.end());
  kept.utxos = state.utxos;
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
// them from its status alone. Its time is made one no later write can leave,
// in this tick or after; where the file system cannot keep it, or the look
// fails, the next load reads the file.
void remember_written(ValidatedChainCache& cache, platform::File&& written) {
  Result<std::optional<platform::FileStatus>> status = written.stamp_precise_modification_time();
  if (!status.ok() || !status.value().has_value()) return;
  cache.written_status = *status.value();
  cache.written_file.emplace(std::move(written));
}

// The latest block time the future-time rule lets through now.
std::uint64_t future_time_limit(const NodeConfig& config, const Clock& clock) {
  std::uint64_t limit = static_cast<std::uint64_t>(saturated_unix_time(clock)) + config.consensus.max_future_time_secs;
  return std::min<std::uint64_t>(limit, 0xFFFFFFFFu);
}

// Whether the file at `path` still holds the cached bytes under the same
// configuration, known from its status alone.
bool status_vouches_for_cache(const ValidatedChainCache& cache, const NodeConfig& config, const std::string& path) {
  if (!cache.state || !(cache.config == config)) return false;
  Result<platform::FileStatus> status = platform::file_status(path);
  if (!status.ok()) return false;
  return cache.file_stamp.vouches_for(status.value()) ||
         (cache.written_file.has_value() && cache.written_status == status.value());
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
constexpr std::string_view kCheckedFile = "chain.checked";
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

bool checked_record_matches(const std::string& path, const std::string& record) {
  std::string kept;
  auto status = platform::read_file_with_status(path, kept);
  return status.ok() && kept == record;
}

// Sorting by outpoint text is sorting by txid bytes (fixed-length hex keeps
// byte order), then by the decimal text of the index.
bool outpoint_text_less(const OutPoint& a, const OutPoint& b) {
  if (a.txid != b.txid) return a.txid < b.txid;
  if (a.vout == b.vout) return false;
  return std::to_string(a.vout) < std::to_string(b.vout);
}

}  // namespace

namespace {

// The document, written into room for `size_hint` bytes (the size of the
// file last read or written) so that a long text is not copied as it grows.
std::string document_text(const ChainState& state, std::size_t size_hint) {
  std::vector<std::pair<const OutPoint*, const CoinRecord*>> utxos;
  utxos.reserve(state.utxos.size());
  for (const auto& [outpoint, coin] : state.utxos) utxos.emplace_back(&outpoint, &coin);
  std::sort(utxos.begin(), utxos.end(),
            [](const auto& a, const auto& b) { return outpoint_text_less(*a.first, *b.first); });

  std::string out;
  out.reserve(size_hint + size_hint / 16);
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("network");
  w.string(state.network);
  w.key("blocks");
  w.begin_array();
  for (const Block& block : state.blocks) write_json(w, block);
  w.end_array();
  w.key("utxos");
  w.begin_array();
  for (const auto& [outpoint, coin] : utxos) {
    w.begin_object();
    w.key("outpoint");
    write_json(w, *outpoint);
    w.key("coin");
    write_json(w, *coin);
    w.end_object();
  }
  w.end_array();
  w.key("mempool");
  w.begin_array();
  for (const Transaction& tx : state.mempool) write_json(w, tx);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace

std::string chain_document_text(const ChainState& state) { return document_text(state, 0); }

Status write_chain_file(const std::string& path, const ChainState& state) {
  return write_file_atomic(path, chain_document_text(state));
}

Result<ChainState> parse_chain_document(std::string_view text, const NodeConfig& config) {
  PersistedChainState doc = DAX_TRY(json::read_document<PersistedChainState>(text, read_persisted_chain));
  if (doc.network != config.network.name) return Error("network mismatch");
  ChainState state;
  state.network = std::move(doc.network);
  state.utxos.reserve(doc.utxos.size());
  for (auto& entry : doc.utxos)
    if (!state.utxos.emplace(entry.outpoint, std::move(entry.coin)).second) return Error("duplicate persisted UTXO");
  state.blocks = std::move(doc.blocks);
  state.mempool = std::move(doc.mempool);
  return state;
}

namespace {

// Writes through the caller's hold when there is one, else takes the lock
// that every replacement of a data-directory file takes.
Status write_chain_text(const StorageHold* hold, const std::string& path, std::string_view text) {
  return hold != nullptr ? hold->write_file(path, text) : write_file_atomic(path, text);
}

// The same, giving the file written open.
Result<platform::File> write_chain_text_kept(const StorageHold* hold, const std::string& path, std::string_view text) {
  return hold != nullptr ? hold->write_file_kept(path, text) : write_file_atomic_kept(path, text);
}

// A file derived from "chain.json" that only spares time: never torn, but a
// crash may lose it, which costs only that time.
Status write_derived_text(const StorageHold* hold, const std::string& path, std::string_view text) {
  constexpr auto kUnsynced = platform::Durability::Unsynced;
  return hold != nullptr ? hold->write_file(path, text, 0644, kUnsynced)
                         : write_file_atomic(path, text, 0644, kUnsynced);
}

// The load, with the process's storage lock held by the caller.
Result<std::shared_ptr<const ChainState>> load_locked(const NodeConfig& config, const Clock& clock,
                                                      const StorageHold* hold) {
  // Read before any status of the file is taken, which is what lets a
  // status vouch for the bytes read after it.
  const std::int64_t clock_before_ns = platform::file_clock_ns();
  const std::string& dir = config.node.data_dir;
  const std::string path = data_file_path(dir, kChainFile);
  DAX_TRY_STATUS(create_data_directory(dir));
  bool exists = DAX_TRY(platform::path_exists(path));
  if (!exists) {
    ChainState fresh = DAX_TRY(new_chain_state(config));
    DAX_TRY_STATUS(write_chain_text(hold, path, chain_document_text(fresh)));
    return std::make_shared<ChainState>(std::move(fresh));
  }
  ValidatedChainCache& cache = validated_cache();
  if (status_vouches_for_cache(cache, config, path)) {
    DAX_TRY_STATUS(recheck_block_times(cache, config, clock));
    return cache.state;
  }
  const platform::MappedFile file = DAX_TRY(platform::MappedFile::open(path));
  const platform::FileStamp stamp(file.status(), clock_before_ns);
  const std::string_view text = file.bytes();
  cache.file_size = text.size();
  const FastDigest digest = fast_digest(text);
  if (cache.state && cache.file_digest == digest && cache.config == config) {
    // A file this process saved, or one still within its timestamp tick,
    // may vouch by now.
    cache.file_stamp = stamp;
    DAX_TRY_STATUS(recheck_block_times(cache, config, clock));
    return cache.state;
  }
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  ChainState state = DAX_TRY(parse_chain_document(text, config));
  if (!extends_cached_chain(cache, state, config, clock)) {
    const std::string checked_path = data_file_path(dir, kCheckedFile);
    const std::string record = checked_record(digest, config);
    if (checked_record_matches(checked_path, record)) {
      if (latest_block_time(state) > future_time_limit(config, clock)) return Error("future timestamp");
    } else {
      DAX_TRY_STATUS(verify_chain_replay(state, config, clock));
      // Only a later load's time rides on it.
      (void)write_derived_text(hold, checked_path, record);
    }
  }
  remember_validated(cache, config, digest, stamp, std::move(state));
  return cache.state;
}

// `held` to be changed, with the storage lock held. A holder that may still
// read it gets its copy; otherwise it is moved out, and the loaded chain, when
// it is that, waits empty for it to come back. Nothing takes a new reference
// to a state but from the cache under this lock or from a reference of its
// own, so a count of one (two with the cache's) is safe to act on.
ChainState hand_over(ValidatedChainCache& cache, std::shared_ptr<const ChainState> held) {
  if (held == nullptr) return ChainState{};
  const bool loaded = held == cache.state;
  if (held.use_count() > (loaded ? 2 : 1)) return ChainState(*held);
  if (loaded) cache.state.reset();
  ChainState out = std::move(const_cast<ChainState&>(*held));
  held.reset();
  if (loaded) {
    cache.lent_mark = ++cache.last_mark;
    cache.lent_shape = shape_of(out);
    out.cache.set_mark(cache.lent_mark);
  }
  return out;
}

// Whether `state` is the one handed over from the loaded chain, back under
// the configuration it was validated under and changed only by consensus
// operations, which keep its derived data in step with it.
bool handed_back(const ValidatedChainCache& cache, const NodeConfig& config, const ChainState& state) {
  return cache.lent_mark != 0 && state.cache.mark() == cache.lent_mark && cache.config == config &&
         state.network == config.network.name && current_chain_cache(state, config) != nullptr;
}

std::shared_ptr<const ChainState> give_back_unchanged(ValidatedChainCache& cache, ChainState&& state) {
  if (cache.lent_mark == 0 || state.cache.mark() != cache.lent_mark || cache.state ||
      !(shape_of(state) == cache.lent_shape))
    return std::make_shared<ChainState>(std::move(state));
  cache.lent_mark = 0;
  state.cache.set_mark(0);
  cache.state = std::make_shared<ChainState>(std::move(state));
  return cache.state;
}

// The save, with the process's storage lock held by the caller. The state
// kept is `owned`, moved, when given, else a copy of `state` (its object).
Result<std::shared_ptr<const ChainState>> save_locked(const NodeConfig& config, const ChainState& state,
                                                      ChainState* owned, const StorageHold* hold) {
  ValidatedChainCache& cache = validated_cache();
  // The file is replaced now, within its timestamp tick: its status vouches
  // for nothing until a later load reads it and finds its times settled.
  cache.file_stamp = platform::FileStamp();
  cache.written_file.reset();
  DAX_TRY_STATUS(create_data_directory(config.node.data_dir));
  const std::string text = document_text(state, cache.file_size);
  cache.file_size = text.size();
  const std::string& dir = config.node.data_dir;
  platform::File written = DAX_TRY(write_chain_text_kept(hold, data_file_path(dir, kChainFile), text));
  const bool returned = handed_back(cache, config, state);
  // Whatever was handed over came from a file that is gone now.
  cache.lent_mark = 0;
  // A saver that grew the chain it loaded (a node, a miner, a synchronisation)
  // reads the file back next: the state it wrote is what a fresh load of these
  // bytes gives, once it holds as a replay would find. Other processes then
  // read it without a replay.
  if (state.network == config.network.name &&
      (returned || extends_cached_chain(cache, state, config, system_clock()))) {
    const FastDigest digest = fast_digest(text);
    (void)write_derived_text(hold, data_file_path(dir, kCheckedFile), checked_record(digest, config));
    if (owned != nullptr) {
      owned->cache.set_mark(0);
      remember_validated(cache, config, digest, platform::FileStamp(), std::move(*owned));
    } else if (!remember_extension_in_place(cache, config, digest, state)) {
      // The cached blocks are a prefix of the saved ones: the extension was just verified.
      remember_validated(cache, config, digest, platform::FileStamp(), state);
    }
    remember_written(cache, std::move(written));
    return std::shared_ptr<const ChainState>(cache.state);
  }
  if (owned != nullptr) return std::shared_ptr<const ChainState>(std::make_shared<ChainState>(std::move(*owned)));
  return std::shared_ptr<const ChainState>();
}

}  // namespace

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
  return hand_over(validated_cache(), std::move(shared));
}

ChainState take_chain_state(const StorageHold& hold, std::shared_ptr<const ChainState> held) {
  (void)hold;
  return hand_over(validated_cache(), std::move(held));
}

std::shared_ptr<const ChainState> return_unchanged_chain_state(const StorageHold& hold, ChainState&& state) {
  (void)hold;
  return give_back_unchanged(validated_cache(), std::move(state));
}

Status save_chain_state(const NodeConfig& config, const ChainState& state) {
  const StorageLock guard;
  Result<std::shared_ptr<const ChainState>> saved = save_locked(config, state, nullptr, nullptr);
  if (!saved.ok()) return std::move(saved).error().as_own_fault();
  return success();
}

Status save_chain_state(const StorageHold& hold, const NodeConfig& config, const ChainState& state) {
  hold.check_covers(config.node.data_dir);
  Result<std::shared_ptr<const ChainState>> saved = save_locked(config, state, nullptr, &hold);
  if (!saved.ok()) return std::move(saved).error().as_own_fault();
  return success();
}

Result<std::shared_ptr<const ChainState>> save_chain_state(const StorageHold& hold, const NodeConfig& config,
                                                           ChainState&& state) {
  hold.check_covers(config.node.data_dir);
  return save_locked(config, state, &state, &hold).as_own_fault();
}

Result<StorageHold> hold_chain_file(const NodeConfig& config, const Clock& clock) {
  (void)load_chain_state_shared(config, clock);
  return StorageHold::acquire(config.node.data_dir);
}

}  // namespace dax
