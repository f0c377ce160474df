// The second-asset transfer builder: a signed DAX transaction carrying one
// transfer marker that moves MUR from the wallet's default key.
#pragma once

#include <cstdint>
#include <string_view>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"
#include "util/u128.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

// Moves `amount_units` from the default key's address to `recipient`. The fee
// goes in the argument of its asset ("DAX" or "MUR", any case, white space
// around it ignored) and 0 in the other. Wallet coins pay the marker output
// and a DAX fee; the default key's coins are walked first, since one of them
// must authorise the transfer. Outputs: the marker, then any DAX change to the
// default key; the recipient gets MUR only. The result passes the mempool's
// second-asset check.
Result<Transaction> build_mur_transfer_tx(const WalletFile& wallet, const ChainState& chain, const NodeConfig& config,
                                          const Address& recipient, u128 amount_units, std::uint64_t dax_fee_atoms,
                                          u128 mur_fee_units, std::string_view fee_asset);

}  // namespace dax
