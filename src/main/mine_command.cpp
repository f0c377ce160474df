#include "mine_command.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/validation.hpp"
#include "network_steps.hpp"
#include "p2p/exchange/relay.hpp"
#include "store/chain_store.hpp"
#include "util/integer.hpp"
#include "wallet/address.hpp"
#include "wallet/key_creation.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

// The address every block of this run pays: the one given, else the wallet's
// default key, else a new "miner" key, saved before anything is mined.
// The wallet is loaded and a created key saved under one hold, so that a key
// another command adds meanwhile is not written away.
Result<Address> choose_payout(const CommandContext& ctx, const std::optional<std::string>& payout_text,
                              const MineEnvironment& env) {
  const StorageHold hold = DAX_TRY(hold_chain_file(ctx.config, env.clock));
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(hold, ctx.config, env.clock));
  const ChainState& state = *loaded;
  WalletFile wallet = DAX_TRY(load_wallet(hold, ctx.config));
  const std::string& prefix = ctx.config.network.address_prefix;
  if (payout_text) return decode_address_for_network(*payout_text, prefix);
  if (const WalletKey* key = default_wallet_key(wallet)) return decode_address_for_network(key->address, prefix);

  const WalletKey created = DAX_TRY(generate_wallet_key(wallet, ctx.config, "miner", tip_height(state)));
  // Printed once saved: coins sent to an address whose key was lost are lost.
  DAX_TRY_STATUS(save_wallet(hold, ctx.config, wallet));
  ctx.out << fmt::format("created miner address: {}\n", created.address);
  give_durability_warnings(ctx, hold);
  // A default index already set past the last key stays so.
  const WalletKey* key = default_wallet_key(wallet);
  if (key == nullptr) return Error("wallet empty");
  return decode_address_for_network(key->address, prefix);
}

// Candidates with extra value 0, 1, 2, ... until one has a nonce that meets
// its target; the block with that nonce. Searching in stretches that end at
// each multiple of kTriesPerPause unsuccessful tries places the duty-cycle
// pauses exactly where a try-by-try loop would sleep.
Result<Block> find_block(const ChainState& state, const NodeConfig& config, const Address& payout,
                         const MineEnvironment& env) {
  const unsigned duty = config.mining.duty_cycle_percent;
  const bool throttled = duty <= 99;
  const std::chrono::milliseconds pause(100 - std::min(duty, 100u));
  // The counter saturates; past the last multiple it can reach, it never pauses again.
  constexpr std::uint64_t kLastPauseAt =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % kTriesPerPause;
  std::uint64_t tries = 0;

  for (std::uint64_t extra = 0;; ++extra) {
    // Built anew each time: a new coinbase, merkle root and time.
    Block block = DAX_TRY(build_block_template(state, config, payout, extra, env.clock));
    const NonceSearch search = DAX_TRY(NonceSearch::prepare(block.header));
    std::uint64_t next = 0;
    while (next < env.nonce_space) {
      const bool pause_ahead = throttled && tries < kLastPauseAt;
      std::uint64_t end = env.nonce_space;
      if (pause_ahead) end = std::min(end, next + (kTriesPerPause - tries % kTriesPerPause));
      if (const auto nonce = search.find(next, end)) {
        tries = add_saturating(tries, *nonce - next);
        block.header.nonce = *nonce;
        return block;
      }
      tries = add_saturating(tries, end - next);
      if (pause_ahead && tries % kTriesPerPause == 0) env.sleep(pause);
      next = end;
    }
  }
}

void relay(const CommandContext& ctx, const Block& block) {
  const Result<std::size_t> reached = p2p::relay_found_block(ctx.config, block);
  if (!reached.ok()) {
    ctx.err << fmt::format("p2p relay warning: {}\n", reached.error().chain());
  } else if (reached.value() > 0) {
    ctx.out << fmt::format("relayed_to_peers: {}\n", reached.value());
  }
}

}  // namespace

Status run_mine(const CommandContext& ctx, std::uint32_t blocks, const std::optional<std::string>& payout_text,
                const MineEnvironment& env) {
  const NodeConfig& config = ctx.config;
  const Address payout = DAX_TRY(choose_payout(ctx, payout_text, env));

  for (std::uint32_t mined = 0; mined < blocks;) {
    if (Status synced = sync_step(config, kMineSync); !synced.ok()) {
      ctx.err << fmt::format("p2p sync warning: {}\n", synced.error().chain());
    }
    Block block;
    {
      // Blocks that arrived through the synchronisation or from another
      // process are built upon. Let go before the change below, which then
      // takes the loaded state over instead of copying it.
      const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(config, env.clock));
      if (config.mining.duty_cycle_percent < 1 || config.mining.duty_cycle_percent > 100) {
        return Error("invalid duty cycle");
      }
      // The search runs without the storage lock; the block then goes onto
      // the file's state as it is now, so that what others saved during the
      // search stays. When another miner's block took the tip meanwhile, the
      // found block is dropped and the next search starts on the new tip.
      block = DAX_TRY(find_block(*loaded, config, payout, env));
    }
    std::shared_ptr<const ChainState> saved;
    Hash256 hash{};
    {
      const StorageHold hold = DAX_TRY(hold_chain_file(config, env.clock));
      ChainState fresh = DAX_TRY(load_chain_state(hold, config, env.clock));
      if (block.header.prev_block_hash != tip_hash(fresh)) {
        (void)return_unchanged_chain_state(hold, std::move(fresh));
        continue;
      }
      hash = DAX_TRY(connect_block(fresh, std::move(block), config, env.clock));
      saved = DAX_TRY(save_chain_state(hold, config, std::move(fresh)));
      give_durability_warnings(ctx, hold);
    }
    ++mined;
    if (config.p2p.enabled) relay(ctx, saved->blocks.back());
    ctx.out << fmt::format("mined height={} hash={}\n", tip_height(*saved), fmt_hash_hex(hash));
  }
  return success();
}

Status cmd_mine(const CommandContext& ctx) {
  const std::uint32_t blocks = DAX_TRY(parse_u32(ctx.args.at(0).value_or("1")));
  const MineEnvironment env{system_clock(), [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }};
  return run_mine(ctx, blocks, ctx.args.at(1), env);
}

}  // namespace dax
