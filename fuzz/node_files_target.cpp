// Fuzz entry for the node's own files in its data directory. The first byte
// picks the file, the rest is its text:
//   0 "wallet.json" with its key parsers, 1 "peers.json", 2 "peer-registry.json",
//   3 "node_id", 4 "node-identity.json".
// What loads must save and load back alike.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "small_chain.hpp"
#include "targets.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::fuzz {
namespace {

// No route is looked up: nothing leaves this machine.
const p2p::RouteProbe& no_route() {
  // The lookup answers with an empty optional for every address, so checks for the node's own
  // address can't depend on the machine's interfaces.
  static const p2p::RouteProbe route{[](const platform::SocketAddress&) { return std::optional<platform::Ipv4Addr>(); },
                                     "127.0.0.1:9"};
  return route;
}

void wallet_file(const NodeConfig& config, std::string_view text) {
  (void)write_scratch_file("wallet.json", text);
  Result<WalletFile> loaded = load_wallet(config);
  if (!loaded.ok()) return;
  const WalletFile& wallet = loaded.value();
  require(wallet.network == config.network.name);
  const WalletKey* chosen = default_wallet_key(wallet);
  // A default key exists exactly when the index is set and in range. With two keys, index 1 gives
  // a key, while index 2 or no index gives null.
  require((chosen != nullptr) == (wallet.default_index && *wallet.default_index < wallet.keys.size()));
  require(save_wallet(config, wallet).ok());
  // This load must see what save_wallet wrote, not the fuzzed text, so it has to come after the
  // save.
  Result<WalletFile> back = load_wallet(config);
  require(back.ok() && back.value() == wallet);

  for (const WalletKey& key : wallet.keys) {
    Result<SecretKey> secret = parse_secret_key_hex(key.secret_key_hex);
    // A secret key that the parser accepts must also yield a public key.
    if (secret.ok()) require(public_key_from_secret(secret.value()).has_value());
    if (Result<Bytes> public_key = hex_decode(key.public_key_hex); public_key.ok())
      (void)parse_public_key(public_key.value());
    Result<Address> address = decode_address(key.address);
    if (!address.ok()) continue;
    // A key found for a script is one whose public key hashes to it.
    Result<std::optional<WalletKey>> found =
        find_wallet_key_for_script(wallet.keys, p2pkh_script_for_address(address.value()));
    // Finding nothing is allowed: the file's text is arbitrary, so an address in it need not
    // belong to any of its keys.
    if (!found.ok() || !found.value()) continue;
    Result<Bytes> found_key = hex_decode(found.value()->public_key_hex);
    require(found_key.ok() && hash160(found_key.value()) == address.value().key_hash);
  }
}

void peer_book(const NodeConfig& config, std::string_view text) {
  (void)write_scratch_file("peers.json", text);
  Result<p2p::PeerAddrSet> loaded = p2p::load_peer_book(config, no_route());
  if (!loaded.ok()) return;
  require(loaded.value().size() <= p2p::kMaxKnownPeers);
  // Whatever the file held, loading must leave only well-formed addresses, and none that count as
  // this node's own.
  for (const std::string& addr : loaded.value())
    require(p2p::is_well_formed_peer_addr(addr) && !p2p::is_self_addr(config, addr, no_route()));
  require(p2p::save_peer_book(config, loaded.value(), no_route()).ok());
  Result<p2p::PeerAddrSet> back = p2p::load_peer_book(config, no_route());
  require(back.ok() && back.value() == loaded.value());
}

// Unlike the other files here, the registry need not come back exactly as loaded, since saving
// sorts it and drops repeated ids. The expected list is therefore built here on its own and
// compared with the second load.
void peer_registry(const NodeConfig& config, std::string_view text) {
  (void)write_scratch_file(p2p::kPeerRegistryFile, text);
  Result<std::vector<p2p::P2PObservedPeer>> loaded = p2p::load_peer_registry(config.node.data_dir);
  if (!loaded.ok()) return;
  require(p2p::save_peer_registry(config.node.data_dir, loaded.value()).ok());
  // Saved sorted by node id, the first entry of each id kept.
  std::vector<p2p::P2PObservedPeer> expected = loaded.value();
  // The sort must be stable, because unique keeps the first of each run of equal ids. Entries b,
  // a1, a2, where a1 and a2 share an id, become a1, a2, b and then a1, b; an unstable sort could
  // keep a2 instead.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.node_id < b.node_id; });
  expected.erase(std::unique(expected.begin(), expected.end(),
                             [](const auto& a, const auto& b) { return a.node_id == b.node_id; }),
                 expected.end());
  Result<std::vector<p2p::P2PObservedPeer>> back = p2p::load_peer_registry(config.node.data_dir);
  require(back.ok() && back.value() == expected);
}

// At least 16 hex digits in either case, with no upper limit; the length test also turns away
// empty text.
bool is_node_id(std::string_view id) {
  return id.size() >= 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Loading must succeed whatever the file holds: a usable id is returned trimmed, and anything else
// must still end in a well-formed id.
void node_id(const NodeConfig& config, std::string_view text) {
  (void)write_scratch_file(p2p::kNodeIdFile, text);
  Result<std::string> id = p2p::load_or_create_node_id(config.node.data_dir);
  require(id.ok() && is_node_id(id.value()));
  if (is_valid_utf8(text) && is_node_id(trim_unicode(text))) require(id.value() == trim_unicode(text));
  // A new id is kept.
  Result<std::string> again = p2p::load_or_create_node_id(config.node.data_dir);
  // An id made up for unusable text must have been stored by the first call, or the second would
  // come back with a different one.
  require(again.ok() && again.value() == id.value());
}

void node_identity(const NodeConfig& config, std::string_view text) {
  (void)write_scratch_file(p2p::kNodeIdentityFile, text);
  NodeConfig unset = clone_node_config(config);
  // With no miner address in the configuration, the result can be compared with what the identity
  // file alone says.
  unset.mining.miner_address.clear();
  const std::optional<std::string> address = p2p::effective_miner_address(unset);
  Result<p2p::RuntimeIdentity> identity = p2p::read_runtime_identity_json(text);
  // Text that is not UTF-8, does not parse or holds a blank address must give no address at all,
  // rather than an empty string.
  if (!is_valid_utf8(text) || !identity.ok() || trim_unicode(identity.value().miner_address).empty()) {
    require(!address);
  } else {
    // An empty optional never equals a string, so this also fails when no address came back.
    require(address == std::string(trim_unicode(identity.value().miner_address)));
  }
}

}  // namespace

void node_files(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte, and size - 1 would wrap round.
  if (size == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const NodeConfig& config = small_chain().config;
  // Any byte picks a file by its remainder: 7 gives 2, the peer registry, and 9 gives 4, the
  // identity file.
  switch (data[0] % 5) {
    case 0: wallet_file(config, text); break;
    case 1: peer_book(config, text); break;
    case 2: peer_registry(config, text); break;
    case 3: node_id(config, text); break;
    default: node_identity(config, text); break;
  }
}

}  // namespace dax::fuzz
