/*
 * Creates a wallet key once plaintext storage has been consented to, and adds it to the wallet in
 * memory; nothing here writes the wallet to disk. Random bytes are drawn until they form a valid
 * secret, from which the public key and address are derived.
 */
#include "key_creation.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "crypto/secp256k1.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

// The configuration flag or the environment variable is enough. The variable must be exactly "1":
// "true" or "1 " counts as a refusal.
bool consent_given(const NodeConfig& config) {
  if (config.wallet.plaintext_keys_allowed) return true;
  const char* value = std::getenv("DAX_ALLOW_PLAINTEXT_WALLET");
  if (value == nullptr) return false;
  const std::string_view text(value);
  return is_valid_utf8(text) && text == "1";
}

// 32 bytes from the kernel's generator, else from the random device; neither
// working leaves no safe way to go on.
SecretKey random_secret_bytes() {
  SecretKey out{};
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n > 0) {
      // A call may return fewer bytes than asked, so the next one continues after them.
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // An interrupted call is retried; other errors fall through to the device, which refills the
      // whole buffer.
      break;
    }
  }
  if (filled == out.size()) return out;
  std::ifstream device("/dev/urandom", std::ios::binary);
  if (!device.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) std::abort();
  return out;
}

}  // namespace

Result<WalletKey> generate_wallet_key(WalletFile& wallet, const NodeConfig& config, std::string_view label,
                                      std::uint32_t created_height) {
  if (!consent_given(config)) return Error(kPlaintextKeysRefused);
  SecretKey secret = random_secret_bytes();
  while (!secret_key_is_valid(secret)) secret = random_secret_bytes();
  const auto public_key = public_key_from_secret(secret);
  if (!public_key) std::abort();  // a valid secret always has one

  WalletKey key;
  key.address = fmt_address(address_from_public_key(config.network.address_prefix, *public_key));
  key.public_key_hex = hex_encode(*public_key);
  key.secret_key_hex = hex_encode(secret);
  key.label = std::string(label);
  key.created_height = created_height;
  secret.fill(0);
  wallet.keys.push_back(key);
  // An existing default is kept. Index 0 is the new key only if the wallet was empty.
  if (!wallet.default_index) wallet.default_index = 0;
  return key;
}

}  // namespace dax
