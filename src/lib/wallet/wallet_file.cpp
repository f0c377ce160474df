/*
 * Reads and writes the wallet as JSON and looks up and parses the keys in it. Loading and saving
 * each come in two forms: one takes the process's storage lock for the call, the other relies on a
 * StorageHold the caller already has, and both end in the same load_locked or save_locked. A load
 * with no file present writes a fresh wallet first, so loading can change the disk. Load, change
 * and save are separate steps; a caller who needs them undivided must keep one hold across them.
 */
#include "wallet/wallet_file.hpp"

#include <algorithm>

#include "chain/storage.hpp"
#include "crypto/hash.hpp"
#include "platform/files.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

constexpr std::string_view kWalletFileName = "wallet.json";
constexpr std::uint32_t kWalletVersion = 1;
// Owner-only: the file holds secret keys.
constexpr unsigned kWalletFileMode = 0600;

// The order matters: read_wallet_key_json picks the member to fill by a name's position here, so a
// change must be made in both places.
constexpr std::string_view kWalletKeyFields[] = {"address", "public_key_hex", "secret_key_hex", "label",
                                                 "created_height"};
// Positions matter here as well, both to the switch in read_wallet_file_json and to the bit that
// marks "default_index" as optional.
constexpr std::string_view kWalletFileFields[] = {"version", "network", "keys", "default_index"};

constexpr json::RecordShape kWalletKey{"struct WalletKey", kWalletKeyFields};
// "default_index" (field 3) may be left out of the object form.
constexpr json::RecordShape kWalletFile{"struct WalletFile", kWalletFileFields, std::uint64_t{1} << 3};

// A read failure keeps its own error, while bytes that are not UTF-8 give InvalidData before the
// JSON reader sees them.
Result<std::string> read_utf8_file(const std::string& path) {
  std::string text = DAX_TRY(platform::read_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return text;
}

}  // namespace

std::string wallet_file_path(const NodeConfig& config) { return data_file_path(config.node.data_dir, kWalletFileName); }

const WalletKey* default_wallet_key(const WalletFile& wallet) {
  // An index past the end counts as no default: with 2 keys, an index of 2 gives null. The pointer
  // given otherwise points into `wallet.keys`, so adding or removing keys can leave it dangling.
  if (!wallet.default_index || *wallet.default_index >= wallet.keys.size()) return nullptr;
  return &wallet.keys[static_cast<std::size_t>(*wallet.default_index)];
}

// ---------------------------------------------------------------------------
// JSON form

void write_json(json::Writer& w, const WalletKey& v) {
  w.begin_object();
  w.key("address");
  w.string(v.address);
  w.key("public_key_hex");
  w.string(v.public_key_hex);
  w.key("secret_key_hex");
  w.string(v.secret_key_hex);
  w.key("label");
  w.string(v.label);
  w.key("created_height");
  w.u64(v.created_height);
  w.end_object();
}

void write_json(json::Writer& w, const WalletFile& v) {
  w.begin_object();
  w.key("version");
  w.u64(v.version);
  w.key("network");
  w.string(v.network);
  w.key("keys");
  w.begin_array();
  for (const WalletKey& key : v.keys) write_json(w, key);
  w.end_array();
  // An unset default is written as null, not left out; the reader takes either form.
  w.key("default_index");
  if (v.default_index) {
    w.u64(*v.default_index);
  } else {
    w.null();
  }
  w.end_object();
}

Result<WalletKey> read_wallet_key_json(json::Reader& r) {
  WalletKey out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.address = DAX_TRY(in.read_string()); break;
      case 1: out.public_key_hex = DAX_TRY(in.read_string()); break;
      case 2: out.secret_key_hex = DAX_TRY(in.read_string()); break;
      case 3: out.label = DAX_TRY(in.read_string()); break;
      default: out.created_height = DAX_TRY(in.read_u32()); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kWalletKey, field));
  return out;
}

Result<WalletFile> read_wallet_file_json(json::Reader& r) {
  WalletFile out;
  auto key = [&](json::Reader& in) -> Status {
    // Keys keep their order in the file, which `default_index` and the in-order key lookup depend
    // on.
    out.keys.push_back(DAX_TRY(read_wallet_key_json(in)));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.version = DAX_TRY(in.read_u32()); return success();
      case 1: out.network = DAX_TRY(in.read_string()); return success();
      case 2: return in.read_seq(key);
      default:
        // An explicit null leaves the index unset. Its range is not checked against the keys here,
        // as they may come later in the text; default_wallet_key does that on use.
        out.default_index = DAX_TRY(json::read_optional(in, [](json::Reader& v) { return v.read_usize(); }));
        return success();
    }
  };
  DAX_TRY_STATUS(r.read_record(kWalletFile, field));
  return out;
}

// ---------------------------------------------------------------------------
// The file

namespace {

std::string wallet_text(const WalletFile& wallet) {
  std::string text;
  json::Writer w(text, json::Layout::Indented);
  write_json(w, wallet);
  return text;
}

// Through the caller's hold when there is one.
Status write_wallet_text(const StorageHold* hold, const std::string& path, const WalletFile& wallet) {
  // Both ways pass the owner-only mode, so secret keys get the same file permissions with or
  // without a hold.
  if (hold != nullptr) return hold->write_file(path, wallet_text(wallet), kWalletFileMode);
  return write_file_atomic(path, wallet_text(wallet), kWalletFileMode);
}

// The load, with the process's storage lock held by the caller.
Result<WalletFile> load_locked(const NodeConfig& config, const StorageHold* hold) {
  const std::string path = wallet_file_path(config);

  // Only a file that is known to be absent leads to a fresh wallet. A failed check returns its
  // error instead, so an existing wallet is not overwritten because its path could not be
  // examined.
  if (!DAX_TRY(platform::path_exists(path))) {
    // Made only for the file to be written; a hold made it already.
    if (hold == nullptr) DAX_TRY_STATUS(create_data_directory(config.node.data_dir));
    WalletFile fresh;
    fresh.version = kWalletVersion;
    fresh.network = config.network.name;
    // The fresh wallet is returned only once it is written; if the write fails, the load fails
    // too.
    DAX_TRY_STATUS(write_wallet_text(hold, path, fresh));
    return fresh;
  }

  const std::string text = DAX_TRY(read_utf8_file(path));
  // A file that does not parse is an error and stays as it is, rather than being replaced by an
  // empty wallet.
  WalletFile wallet = DAX_TRY(json::read_document<WalletFile>(text, read_wallet_file_json));
  // Never rewritten here: another network's wallet stays as it is on disk.
  if (wallet.network != config.network.name) return Error(kWalletNetworkMismatch);
  return wallet;
}

Status save_locked(const NodeConfig& config, const WalletFile& wallet, const StorageHold* hold) {
  // A hold made the directory, and it stays while the hold lives.
  if (hold == nullptr) DAX_TRY_STATUS(create_data_directory(config.node.data_dir));
  return write_wallet_text(hold, wallet_file_path(config), wallet);
}

}  // namespace

// Takes no storage lock and makes no directory, unlike save_wallet; both are left to the caller.
Status write_wallet_file(const std::string& path, const WalletFile& wallet) {
  return write_wallet_text(nullptr, path, wallet);
}

Result<WalletFile> load_wallet(const NodeConfig& config) {
  // Held until the return, so the existence check, the first write and the read happen under one
  // lock.
  const StorageLock guard;
  return load_locked(config, nullptr);
}

Result<WalletFile> load_wallet(const StorageHold& hold, const NodeConfig& config) {
  // The hold must be for this configuration's data directory, since load_locked then skips both
  // making the directory and taking the lock.
  hold.check_covers(config.node.data_dir);
  return load_locked(config, &hold);
}

Status save_wallet(const NodeConfig& config, const WalletFile& wallet) {
  // The guard covers this write only. Changes saved by others since `wallet` was loaded are
  // replaced, as the whole file is written from it.
  const StorageLock guard;
  return save_locked(config, wallet, nullptr);
}

Status save_wallet(const StorageHold& hold, const NodeConfig& config, const WalletFile& wallet) {
  // Checked before anything is written, because save_locked trusts the hold to have made the
  // directory.
  hold.check_covers(config.node.data_dir);
  return save_locked(config, wallet, &hold);
}

// ---------------------------------------------------------------------------
// Keys

Result<std::optional<WalletKey>> find_wallet_key_for_script(std::span<const WalletKey> keys, ByteView script) {
  const std::optional<Hash160> wanted = p2pkh_key_hash(script);
  // A script of another kind is a success with no key, and no stored key is parsed for it, so a
  // malformed key goes unnoticed here.
  if (!wanted) return std::optional<WalletKey>{};
  // A plain walk in order, no cache: a malformed key before the match must
  // fail the lookup, one after it must not be looked at.
  for (const WalletKey& key : keys) {
    const Bytes sec = DAX_TRY(hex_decode(key.public_key_hex));
    // Empty text decodes to no bytes and is kept away from compress_public_key; it counts as a
    // malformed key.
    const std::optional<CompressedPublicKey> compressed = sec.empty() ? std::nullopt : compress_public_key(sec);
    if (!compressed) return Error(kMalformedPublicKey);
    // Addresses hash the compressed form, whatever form the key was stored in.
    if (hash160(*compressed) == *wanted) return std::optional<WalletKey>(key);
  }
  // No match is an empty success, which callers must tell apart from an error.
  return std::optional<WalletKey>{};
}

Result<SecretKey> parse_secret_key_hex(std::string_view text) {
  // White space around the hex is dropped, as a pasted key may carry some.
  const Bytes bytes = DAX_TRY(hex_decode(trim_unicode(text)));
  SecretKey secret{};
  // The length is settled before the copy, which would otherwise run past the 32-byte array: 64
  // hex digits pass, 66 do not.
  if (bytes.size() != secret.size()) return Error(kSecretKeyLengthError);
  std::copy(bytes.begin(), bytes.end(), secret.begin());
  // The right length is not enough: 64 zeros decode to 32 bytes but are no valid secret.
  if (!secret_key_is_valid(secret)) return Error(kMalformedSecretKey);
  return secret;
}

// The shared, already randomised context signs; a context per signature would
// cost far more than the signature itself.
Bytes sign_digest(const SecretKey& secret, const Hash256& digest) { return sign_ecdsa_der(secret, digest); }

}  // namespace dax
