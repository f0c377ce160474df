// The wallet file "wallet.json": the node's signing keys with their addresses,
// kept as hex text, and a default index naming the key that receives change.
//
// The file holds secret keys: it is written readable by its owner only, in a
// data directory only the owner can enter, and nothing here prints a key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/storage.hpp"
#include "config/node_config.hpp"
#include "crypto/secp256k1.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

inline constexpr const char* kWalletNetworkMismatch = "wallet network mismatch";
inline constexpr const char* kSecretKeyLengthError = "secret key must be 32 bytes";
inline constexpr const char* kMalformedPublicKey = "malformed public key";
inline constexpr const char* kMalformedSecretKey = "malformed or out-of-range secret key";

// The texts are kept as stored; nothing checks them when the file is read.
struct WalletKey {
  std::string address;
  std::string public_key_hex;
  std::string secret_key_hex;
  std::string label;
  std::uint32_t created_height = 0;
  friend bool operator==(const WalletKey&, const WalletKey&) = default;
};

struct WalletFile {
  std::uint32_t version = 0;
  std::string network;
  std::vector<WalletKey> keys;
  // Kept as read, even when it is not smaller than the number of keys.
  std::optional<std::uint64_t> default_index;
  friend bool operator==(const WalletFile&, const WalletFile&) = default;
};

// The key at default_index when that is set and names a key; else nullptr.
const WalletKey* default_wallet_key(const WalletFile& wallet);

void write_json(json::Writer& w, const WalletKey& v);
// "default_index" as an integer or null.
void write_json(json::Writer& w, const WalletFile& v);

Result<WalletKey> read_wallet_key_json(json::Reader& r);
// "default_index" may be left out of the object form or be null.
Result<WalletFile> read_wallet_file_json(json::Reader& r);

// The path of the data directory's "wallet.json", for messages that name it.
std::string wallet_file_path(const NodeConfig& config);

// The data directory's "wallet.json"; a new empty wallet of the configured
// network is written when there is none. Takes the storage lock.
Result<WalletFile> load_wallet(const NodeConfig& config);

// Replaces the data directory's "wallet.json" whole. Takes the storage lock.
Status save_wallet(const NodeConfig& config, const WalletFile& wallet);

// The same two under a hold the caller has taken for config.node.data_dir
// (see StorageHold), for a change of the wallet that loads and saves through
// one hold.
Result<WalletFile> load_wallet(const StorageHold& hold, const NodeConfig& config);
Status save_wallet(const StorageHold& hold, const NodeConfig& config, const WalletFile& wallet);

// The indented document through write_file_atomic, owner-only. Called with
// the storage lock held.
Status write_wallet_file(const std::string& path, const WalletFile& wallet);

// The key whose compressed public key hashes to the key hash of a
// pay-to-key-hash script; none for any other script. Keys are looked at in
// order up to the match, and a malformed one among them fails the lookup.
Result<std::optional<WalletKey>> find_wallet_key_for_script(std::span<const WalletKey> keys, ByteView script);

// 64 hex digits, white space around them ignored, naming a valid secret key.
Result<SecretKey> parse_secret_key_hex(std::string_view text);

// Deterministic low-S ECDSA signature in DER (at most 72 bytes). The key must
// be valid, as parse_secret_key_hex gives it.
Bytes sign_digest(const SecretKey& secret, const Hash256& digest);

}  // namespace dax
