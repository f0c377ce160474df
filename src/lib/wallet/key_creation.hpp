// Creating wallet keys. A new key's secret is kept in the clear in
// "wallet.json", so creation needs the operator's consent, from the
// configuration, from the process (a window program's consent box) or from
// the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "config/node_config.hpp"
#include "crypto/secp256k1.hpp"
#include "util/error.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

inline constexpr const char* kPlaintextConsentVariable = "DAX_ALLOW_PLAINTEXT_WALLET";
inline constexpr const char* kPlaintextConsentRefused =
    "plaintext local wallet keys disabled; set DAX_ALLOW_PLAINTEXT_WALLET=1 only if you accept the v1 risk";

// `wallet.plaintext_keys_allowed`, or the process's consent, or else the
// environment variable holding exactly "1". The variable is not read when
// the switch or the process's consent is on.
bool plaintext_key_consent(const NodeConfig& config);

// Consent for the rest of this process's run; it cannot be withdrawn. Safe
// from any thread, and unlike setting the variable it leaves the environment
// (read by other threads, inherited by child processes) untouched.
void grant_plaintext_key_consent_for_process();

// Fills a candidate secret with random bytes.
using SecretDraw = std::function<void(SecretKey&)>;

// 32 bytes from the system's cryptographic random source; the process ends
// when no source works, since no key may be made from anything weaker.
void draw_system_secret(SecretKey& out);

// Checks consent, then makes a key pair, appends it to `wallet` (the default
// index becomes 0 when unset) and gives a copy. Saves nothing.
Result<WalletKey> generate_wallet_key(WalletFile& wallet, const NodeConfig& config, std::string_view label,
                                      std::uint32_t created_height, const SecretDraw& draw = draw_system_secret);

}  // namespace dax
