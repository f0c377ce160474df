#include <algorithm>
#include <memory>
#include <variant>

#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/chain_cache.hpp"
#include "store/chain_store_internal.hpp"

// The validated cache of the loaded chain: what it holds, when it vouches
// for the file, and the hand-over of its state for a change and its return.
// The engine that owns it is here too.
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

}  // namespace dax::chain_store_detail
