// Making a new wallet key: the consent gate on keys kept in the clear, and a
// fresh secp256k1 key pair appended to a wallet held in memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/node_config.hpp"
#include "util/error.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

inline constexpr const char* kPlaintextKeysRefused =
    "plaintext local wallet keys disabled; set DAX_ALLOW_PLAINTEXT_WALLET=1 only if you accept the v1 risk";

// Appends a new key with `label` and `created_height` to `wallet` and gives a
// copy of it; the default index becomes 0 when it was unset. Nothing is saved.
// Refused unless `wallet.plaintext_keys_allowed` is on or the environment
// variable DAX_ALLOW_PLAINTEXT_WALLET is exactly "1"; a refusal changes nothing.
Result<WalletKey> generate_wallet_key(WalletFile& wallet, const NodeConfig& config, std::string_view label,
                                      std::uint32_t created_height);

}  // namespace dax
