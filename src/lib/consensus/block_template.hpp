// Candidate blocks for miners: pooled transactions that fit the next block and
// a coinbase paying the subsidy and fees, with only the nonce left to search.
#pragma once

#include <cstdint>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "wallet/address.hpp"

namespace dax {

inline constexpr std::string_view kCoinbaseTag = "/DAX Doza v1.0.3/";

// One input spending the null outpoint with the 29-byte script (height u32,
// extra nonce u64, tag), one output paying `reward` to the payee. Fails with
// "amount exceeds MAX_MONEY" above 21,000,000 DAX.
Result<Transaction> build_coinbase_transaction(std::uint32_t height, std::uint64_t reward, const Address& payee,
                                               std::uint64_t extra_nonce);

// A block on top of `state` with nonce 0; the state is not changed.
Result<Block> build_block_template(const ChainState& state, const NodeConfig& config, const Address& payee,
                                   std::uint64_t extra_nonce, const Clock& clock = system_clock());

}  // namespace dax
