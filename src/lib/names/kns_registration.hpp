// The name registration builder: a signed transaction paying a name's price
// to the treasury and carrying the registration marker, spent from the
// wallet's coins with change to its default key.
#pragma once

#include <cstdint>
#include <string_view>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

// Registers `name` (any form that normalises) for `target` with `fee` atoms
// left to the miner. Outputs: the price to the treasury, the marker, then any
// change. Only names registered in blocks count as taken: a claim waiting in
// the mempool does not stop a second one. The result passes the mempool's
// name-service check; the fee is left to admission.
Result<Transaction> build_kns_registration_tx(const WalletFile& wallet, const ChainState& chain,
                                              const NodeConfig& config, std::string_view name, const Address& target,
                                              std::uint64_t fee);

}  // namespace dax
