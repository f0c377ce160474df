/*
 * Decides whether keys may be stored in the clear and, if so, makes a key pair and adds it to a
 * wallet in memory. The only state kept here is the process's consent flag, which
 * plaintext_key_consent reads and generate_wallet_key thereby depends on. Keeping the new key on
 * disk takes a later save by the caller.
 */
#include "wallet/key_creation.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

#include <openssl/crypto.h>

#include "platform/random.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

std::atomic<bool> process_consent{false};

}  // namespace

bool plaintext_key_consent(const NodeConfig& config) {
  if (config.wallet.plaintext_keys_allowed) return true;
  if (process_consent.load()) return true;
  const char* value = std::getenv(kPlaintextConsentVariable);
  if (value == nullptr) return false;
  const std::string_view text(value);
  // Only the exact text counts: "true", "01" or "1 " is no consent.
  return is_valid_utf8(text) && text == "1";
}

void grant_plaintext_key_consent_for_process() { process_consent.store(true); }

void draw_system_secret(SecretKey& out) {
  if (!platform::fill_system_random(out)) std::abort();
}

Result<WalletKey> generate_wallet_key(WalletFile& wallet, const NodeConfig& config, std::string_view label,
                                      std::uint32_t created_height, const SecretDraw& draw) {
  // Refusal comes first: no random bytes are drawn and the wallet is untouched.
  if (!plaintext_key_consent(config)) return Error(kPlaintextConsentRefused);

  SecretKey secret{};
  // Not every 32-byte value is a valid secp256k1 secret: zero and values from the group order up
  // are refused. The loop has no limit, so a caller's `draw` must give a valid one in the end.
  do {
    draw(secret);
  } while (!secret_key_is_valid(secret));

  // A valid secret always has a public key.
  const std::optional<CompressedPublicKey> public_key = public_key_from_secret(secret);
  if (!public_key) std::abort();

  WalletKey key;
  key.address = fmt_address(address_from_public_key(config.network.address_prefix, *public_key));
  key.public_key_hex = hex_encode(ByteView(public_key->data(), public_key->size()));
  key.secret_key_hex = hex_encode(ByteView(secret.data(), secret.size()));
  key.label = std::string(label);
  key.created_height = created_height;
  // A plain memset before the array goes out of scope could be optimised away.
  OPENSSL_cleanse(secret.data(), secret.size());

  wallet.keys.push_back(key);
  // In a wallet that already has keys but no default, this picks the first key, not the new one.
  if (!wallet.default_index) wallet.default_index = 0;
  return key;
}

}  // namespace dax
