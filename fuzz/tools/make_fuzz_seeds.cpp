// Writes the seeds of the fuzz targets whose inputs name the small chain
// (fuzz/small_chain.hpp): its hashes, keys and derived files. Run from the
// checkout as `dax_make_fuzz_seeds fuzz/seeds` after a change of the chain,
// the wire or the file formats, and commit what it wrote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "p2p/exchange/chain_pages.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/wire/chain_tip.hpp"
#include "p2p/wire/version_messages.hpp"
#include "p2p/wire/wire_message.hpp"
#include "small_chain.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace fs = std::filesystem;
using namespace dax;

namespace {

// Set by main before the first seed is written; seed() builds each path from it.
fs::path g_root;

// Writes one input file, replacing one of the same name. Files of seeds that have since been
// renamed or dropped stay in the folder and must be removed by hand.
void seed(const std::string& target, const std::string& name, char selector, const std::string& body) {
  const fs::path dir = g_root / (target + "_fuzz");
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  // Zero has two meanings: for the three targets named here it is a real selector and is written,
  // for others it means no selector byte. A new target that uses selector 0 must be added, or the
  // first byte of its body would be read as the selector.
  if (selector != '\0' || target == "chain_files" || target == "node_files" || target == "peer_messages")
    out.put(selector);
  out << body;
}

// A file that cannot be opened gives an empty string, not an error, so callers check the result or
// the write before it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex_of(const Hash256& hash) { return block_hash_hex(hash); }

void explorer_seeds(const fuzz::SmallChain& c) {
  const auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };
  const std::string pooled = hex_of(transaction_id(c.state.mempool.at(0)));
  const std::string coinbase = hex_of(transaction_id(c.state.blocks.at(2).transactions.at(0)));
  // Rebuilds the payee's address from the key hash in block 1's coinbase script, so the query
  // names an address that the chain has paid.
  const std::string address = fmt_address(
      Address{"rdax", p2pkh_key_hash(c.state.blocks.at(1).transactions.at(0).outputs.at(0).script_pubkey).value()});
  // Besides plain routes, the list has encoded forms (%31 is "1", %2E is a dot, a plus is a
  // space), an offset of 2 to the 64th, one more than 64 bits hold, and Unicode spaces where the
  // request line expects ASCII ones.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"index", get("/")},
      {"health", get("/health/")},
      {"summary", get("/api/v1/summary")},
      {"blocks_page", get("/api/v1/blocks?limit=2&offset=1")},
      {"block_by_height", get("/api/v1/block/3")},
      {"block_by_hash", get("/api/v1/block/" + hex_of(block_header_hash(c.state.blocks.at(2).header)))},
      {"tx_pooled", get("/api/v1/tx/" + pooled)},
      {"tx_mined", get("/api/v1/tx/" + coinbase)},
      {"address", get("/api/v1/address/" + address + "?limit=1&offset=0")},
      {"search_height", get("/api/v1/search?q=+2+")},
      {"search_address", get("/api/v1/search?q=" + address)},
      {"mempool", get("/api/v1/mempool")},
      {"kns_list", get("/api/v1/kns?limit=500&offset=%31")},
      {"kns_name", get("/api/v1/kns/alice%2Edax")},
      {"resolve", get("/api/v1/resolve/alice.dax")},
      {"unknown", get("/api/v2/nothing")},
      {"options", "OPTIONS /api/v1/summary HTTP/1.1\r\n\r\n"},
      {"post", "POST /api/v1/summary HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"},
      {"query_edges", get("/api/v1/blocks?&&limit&=x&limit=%zz&offset=18446744073709551616&limit=+3")},
      {"unicode_space", "GET\xE2\x80\x83/health\xC2\xA0HTTP/1.1\n\n"},
      {"no_target", "GET"},
      {"invalid_utf8", "GET /api/v1/search?q=%FF%C3\xC3( HTTP/1.1\r\n\r\n"},
      {"beyond_first_read", get("/api/v1/search?q=" + std::string(9000, 'a'))},
  };
  // The zero selector is left out for this target, so the file starts with the request line
  // itself.
  for (const auto& [name, text] : seeds) seed("explorer_request", name, '\0', text);
}

void chain_file_seeds(const fuzz::SmallChain& c) {
  // Must stay equal to kImageKey in targets.hpp, the key under which framed_chain_image puts a
  // body back.
  constexpr std::string_view kKey = "fuzz image key";
  // The header is magic, key length, key, body length, digest.
  const std::size_t header = std::string_view("dax chain image 2\n").size() + 8 + kKey.size() + 8 + 16;
  // Drops the header, here 18 + 8 + 14 + 8 + 16 = 64 bytes, and keeps the body. If the writer's
  // header changes, the sum must follow, or the cut falls in the wrong place without an error.
  const auto body_of = [&](const ChainState& state, const DocumentLayout* layout) {
    return chain_image_bytes(state, kKey, layout).substr(header);
  };
  seed("chain_files", "image_body", '\0', body_of(c.state, nullptr));
  DocumentLayout layout;
  layout.blocks = c.state.blocks.size();
  layout.tip = block_header_hash(c.state.blocks.back().header);
  // The block count and tip above are the chain's own; these offsets are invented, merely rising,
  // and point at no real document.
  layout.blocks_begin = 40;
  layout.last_block_begin = 900;
  layout.blocks_end = 1200;
  layout.utxo_begin = {1300, 1500};
  layout.utxo_end = {1400, 1600};
  seed("chain_files", "image_body_with_layout", '\0', body_of(c.state, &layout));
  ChainState longer = c.state;
  // Only the block list grows: the unspent outputs and the pool stay those of height 4, so the
  // image disagrees with itself.
  longer.blocks.push_back(c.next);
  seed("chain_files", "image_body_of_a_longer_chain", '\0', body_of(longer, nullptr));
  ChainState genesis = c.state;
  // The outputs are still those of the full chain, though just genesis remains in the block list.
  genesis.blocks.resize(1);
  genesis.mempool.clear();
  seed("chain_files", "image_body_genesis_only", '\0', body_of(genesis, nullptr));

  // The record and image a load leaves beside the small chain's file.
  const std::string dir = fuzz::scratch_dir();
  (void)fuzz::write_scratch_file("chain.json", chain_document_text(c.state));
  // c.config's data directory is scratch_dir(), so the loads find the chain.json just written. The
  // record and the image are read only after both loads succeed.
  if (!load_chain_state(c.config).ok() || !load_chain_state(c.config).ok()) std::abort();
  const std::string record = slurp(dir + "/chain.checked");
  const std::string image = slurp(dir + "/chain.image");
  if (record.empty() || image.empty()) std::abort();
  // Packs both files into one input: the record's length in two bytes, low byte first, then the
  // record and the image. A record of 300 bytes starts with 2C 01. The length must stay below
  // 65536, as higher bits are dropped.
  const auto files = [](const std::string& r, const std::string& i) {
    std::string out;
    out.push_back(static_cast<char>(r.size() & 0xFF));
    out.push_back(static_cast<char>(r.size() >> 8));
    return out + r + i;
  };
  // Cuts the record before its "file" line but keeps the newline ahead of it, so a seed can go
  // without that line or append another. For "a\nfile 1" the result is "a\n"; a record with no
  // such line is kept whole.
  const std::string bare_record =
      record.substr(0, record.find("\nfile ") == std::string::npos ? record.size() : record.find("\nfile ") + 1);
  seed("chain_files", "record_and_image", '\1', files(bare_record, image));
  seed("chain_files", "record_naming_another_file", '\1', files(bare_record + "file 1 2 3 4 5\n", image));
  seed("chain_files", "record_alone", '\1', files(bare_record, ""));
  seed("chain_files", "image_cut", '\1', files(bare_record, image.substr(0, image.size() / 2)));
  // Two zero length bytes and nothing after them: both files empty.
  seed("chain_files", "nothing", '\1', files("", ""));
}

void node_file_seeds(const fuzz::SmallChain& c) {
  // The same derivation as make_key(1) in small_chain.cpp, so the wallet's first key is the one
  // paid by blocks 1 and 2.
  const SecretKey secret = sha256(as_bytes(std::string("1")));
  const CompressedPublicKey public_key = *public_key_from_secret(secret);
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = c.config.network.name;
  wallet.keys.push_back(WalletKey{fmt_address(address_from_public_key("rdax", public_key)), hex_encode(public_key),
                                  hex_encode(secret), "main", 2});
  // An entry with no usable part: the address does not decode, and both the secret and the public
  // key's x coordinate lie beyond what secp256k1 allows. It has to pass write_wallet_file all the
  // same, or the run aborts below.
  wallet.keys.push_back(WalletKey{"rdax1notanaddress", "02" + std::string(64, 'f'), std::string(64, 'f'), "", 0});
  wallet.default_index = 0;
  const std::string path = fuzz::scratch_dir() + "/wallet-seed.json";
  if (!write_wallet_file(path, wallet).ok()) std::abort();
  seed("node_files", "wallet", '\0', slurp(path));
  seed("node_files", "wallet_other_network", '\0',
       R"({"version":1,"network":"mainnet","keys":[],"default_index":null})");
  // The same record written by position instead of by field name, with spaces around the secret
  // and a default index of 7 for a single key.
  seed("node_files", "wallet_as_array", '\0',
       R"([1,"regtest",[["a","b"," )" + std::string(64, '1') + R"( ","",0]],7])");

  // Mixes forms: IPv4, bracketed IPv6, a scheme prefix, the node's own bind address, and the first
  // entry again with spaces around it.
  seed(
      "node_files", "peer_book", '\1',
      R"({"peers":["198.51.100.4:17444","[2001:db8::1]:17444","tcp://203.0.113.9:1","127.0.0.1:19444"," 198.51.100.4:17444 "]})");
  // A bare list instead of an object, with an IPv4 address mapped into IPv6 and a number where
  // text belongs.
  seed("node_files", "peer_book_list", '\1', R"(["198.51.100.7:17444","[::ffff:198.51.100.8]:17444",7])");

  p2p::P2PObservedPeer peer{"00112233445566778899aabbccddeeff",
                            "198.51.100.4:40000",
                            "198.51.100.4:17444",
                            4,
                            std::string(64, 'a'),
                            "/DAX Doza:1.2.0/",
                            "miner",
                            "rdax1x",
                            1'700'000'000};
  p2p::P2PObservedPeer other = peer;
  other.node_id = "ffeeddccbbaa99887766554433221100";
  other.role = "node";
  // The first peer is handed over twice, so saving has to cope with a repeated node id. The seed
  // is whatever the registry then wrote.
  if (!p2p::save_peer_registry(fuzz::scratch_dir(), {peer, other, peer}).ok()) std::abort();
  seed("node_files", "peer_registry", '\2', slurp(p2p::peer_registry_path(fuzz::scratch_dir())));
  // Written by hand to get a node id of 300 characters, where the other seeds use 32.
  seed(
      "node_files", "peer_registry_oversized", '\2',
      R"([{"node_id":")" + std::string(300, 'a') +
          R"(","observed_addr":"","listen_addr":"","height":0,"tip_hash":"","user_agent":"","role":"","miner_address":"","last_seen_unix":0}])");

  seed("node_files", "node_id", '\3', "00112233445566778899AABBCCDDEEFF\n");
  // Fifteen hex digits between spaces, well short of the 32 in the seed before.
  seed("node_files", "node_id_short", '\3', " 0123456789abcde ");
  seed("node_files", "node_identity", '\4', R"({"miner_address":"  rdax1qqqq  "})");
  // The escape is an em space, a blank that a trim of ASCII spaces alone would leave in place.
  seed("node_files", "node_identity_blank", '\4', R"({"miner_address":"\u2003"})");
}

// The newline is what peer_messages splits its input on; without it two messages would run
// together into one line.
std::string line(const p2p::WireMessage& m) { return p2p::write_wire_message_json(m) + "\n"; }

// The selectors follow handling_of in the target: 0 is an inbound session, 1 an outbound one and 2
// a one-shot synchronisation. Most conversations open with a greeting that matches the small
// chain.
void peer_message_seeds(const fuzz::SmallChain& c) {
  p2p::wire::Version version;
  version.protocol = p2p::kProtocolVersion;
  version.network = c.config.network.name;
  version.magic = c.config.network.magic;
  version.user_agent = "/fuzz:0.1/";
  const p2p::ChainTip tip = p2p::chain_tip_of(c.state.blocks);
  version.height = tip.height;
  version.tip_hash = tip.hash;
  version.work = tip.work;
  version.genesis_hash = hex_of(block_header_hash(c.state.blocks.front().header));
  version.listen_addr = "198.51.100.4:17444";
  version.node_id = "00112233445566778899aabbccddeeff";
  version.role = "node";

  // Copies the greeting and replaces just height, tip hash and work, so that a peer announces the
  // branch whose blocks it then sends.
  const auto version_for = [&](const std::vector<Block>& blocks) {
    p2p::wire::Version v = version;
    const p2p::ChainTip t = p2p::chain_tip_of(blocks);
    v.height = t.height;
    v.tip_hash = t.hash;
    v.work = t.work;
    return v;
  };
  std::vector<Block> longer = c.state.blocks;
  longer.push_back(c.next);
  // Drops the chain's fourth block and puts the rival in its place: the branch forks after block 3
  // and ends at the same height 4, with equal work.
  std::vector<Block> rival(c.state.blocks.begin(), c.state.blocks.end() - 1);
  rival.push_back(c.rival);

  p2p::wire::Headers headers;
  // Lists the whole branch from genesis, heights 0 to 4, so the shared blocks come before the
  // point where it parts.
  for (std::uint32_t h = 0; h < rival.size(); ++h)
    headers.headers.push_back({h, hex_of(block_header_hash(rival[h].header)), rival[h].header});
  p2p::P2PObservedPeer peer{"ffeeddccbbaa99887766554433221100",
                            "198.51.100.9:40000",
                            "198.51.100.9:17444",
                            4,
                            tip.hash,
                            "/DAX Doza:1.2.0/",
                            "node",
                            "",
                            1'700'000'000};
  p2p::wire::Version wrong_network = version;
  wrong_network.network = "mainnet";

  const std::string greet = line(version);
  seed("peer_messages", "requests_inbound", '\0',
       greet + line(p2p::wire::Inv{tip.height, tip.hash, tip.work}) + line(p2p::wire::GetHeaders{0}) +
           line(p2p::wire::GetChain{2}) + line(p2p::wire::GetMempool{}) + line(p2p::wire::GetAddr{}) +
           line(p2p::wire::GetPeerList{}) + line(p2p::wire::Ping{7}) + line(p2p::wire::Pong{7}));
  seed("peer_messages", "requests_outbound", '\1',
       greet + line(p2p::wire::GetHeaders{3}) + line(p2p::wire::GetChain{0}) + line(p2p::wire::GetAddr{}));
  // The tip is at height 4, so both requests start far beyond it.
  seed("peer_messages", "requests_past_the_tip", '\0',
       greet + line(p2p::wire::GetHeaders{99}) + line(p2p::wire::GetChain{99}));
  seed("peer_messages", "block_on_the_tip", '\0', greet + line(p2p::wire::Block{c.next}));
  // The page starts at height 5, the first one the chain lacks, and carries just that block.
  seed("peer_messages", "chain_page_ahead", '\0',
       line(version_for(longer)) + line(p2p::wire::Chain{static_cast<std::uint32_t>(c.state.blocks.size()), {c.next}}));
  // Starts at height 1, so four of its five blocks are already in the chain. Five is also one more
  // than the configured max_blocks_per_message of 4.
  seed("peer_messages", "chain_page_one_shot", '\2',
       line(version_for(longer)) + line(p2p::wire::Chain{1, std::vector<Block>(longer.begin() + 1, longer.end())}));
  // The spare payment arrives alone and then again in the pool list, next to one that the pool
  // already holds.
  seed("peer_messages", "transactions", '\0',
       greet + line(p2p::wire::Tx{c.spare}) + line(p2p::wire::Mempool{{c.spare, c.state.mempool.at(0)}}));
  seed("peer_messages", "rival_fork", '\0',
       line(version_for(rival)) + line(headers) +
           line(p2p::wire::Chain{static_cast<std::uint32_t>(rival.size() - 1), {c.rival}}));
  // One list with a plain address, the node's own bind address, a malformed text and an IPv6
  // address.
  seed("peer_messages", "addresses", '\0',
       greet + line(p2p::wire::Addr{{"198.51.100.5:17444", "127.0.0.1:19444", "bad", "[2001:db8::5]:17444"}}) +
           line(p2p::wire::PeerList{{peer}}));
  // A rejection carrying an escape character comes before any greeting, then a line that is no
  // message, then a greeting for another network. The valid greeting is last, and is reached only
  // if the conversation is still open.
  seed("peer_messages", "refused", '\0',
       line(p2p::wire::Reject{"bad \x1b[0m"}) + "not a message\n" + line(wrong_network) + greet);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dax_make_fuzz_seeds <seeds folder>\n");
    return 2;
  }
  // Must come before the seed calls, which read it. A relative path is taken from the working
  // directory.
  g_root = argv[1];
  const fuzz::SmallChain& chain = fuzz::small_chain();
  // Each group writes as it goes, so an abort in a later one leaves the earlier seeds already
  // replaced.
  explorer_seeds(chain);
  chain_file_seeds(chain);
  node_file_seeds(chain);
  peer_message_seeds(chain);
  return 0;
}
