/*
 * Runs the parsers of configuration, value texts, wire lines and LAN beacons on raw bytes. Refused
 * input is a normal outcome and ends the run quietly. Some results are dropped, as returning at
 * all is the test; for messages and beacons, what was read must survive being written and read
 * again. A broken check aborts, which a fuzzer reports as a crash. The two lists at the end pair
 * each target with its name for callers that run them in a loop.
 */
#include "targets.hpp"

#include <cstdlib>
#include <string>

#include "asset/mur.hpp"
#include "chain/amount.hpp"
#include "chain/pow.hpp"
#include "consensus/config_loader.hpp"
#include "names/kns_name.hpp"
#include "p2p/node/lan_discovery.hpp"
#include "p2p/wire/lan_beacon.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/wire/peer_text.hpp"
#include "p2p/wire/wire_message.hpp"
#include "util/bytes.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"

namespace dax::fuzz {
namespace {

// A view, not a copy: it has no terminator, may hold zero bytes and lives only as long as `data`.
std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Private to this file. Including small_chain.hpp here would make each call ambiguous, as that
// header declares a function of the same signature in dax::fuzz.
void require(bool condition) {
  if (!condition) std::abort();
}

// Printed peer text holds no control byte and stays within its bound.
void check_printable(std::string_view text) {
  std::string printed = p2p::printable_peer_text(text);
  require(printed.size() <= p2p::kMaxPrintedPeerText);
  // Where char is signed, byte 0xC3 is -61 and would fail the lower bound; as unsigned it is 195
  // and passes, while 0x1B and 0x7F still fail.
  for (char c : printed) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

void config_text(const std::uint8_t* data, std::size_t size) {
  auto config = parse_node_config_text(text_of(data, size));
  if (!config.ok()) return;
  (void)validate_node_config(config.value());
  (void)write_node_config_toml(config.value());
}

void value_texts(const std::uint8_t* data, std::size_t size) {
  std::string_view text = text_of(data, size);
  (void)decode_address(text);
  (void)decode_address_for_network(text, "rdax");
  (void)parse_coin_amount(text);
  (void)parse_mur_amount(text);
  (void)parse_mur_units(text);
  (void)parse_compact_bits_text(text);
  (void)hex_decode(text);
  // Limits from the smallest to the largest a byte can hold. The explicit type keeps the braced
  // list to one element type.
  for (std::uint8_t max : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{64}, std::uint8_t{255}})
    (void)normalize_kns_name(text, max);
  NodeConfig config;
  config.network.address_prefix = "rdax";
  config.kns.max_label_chars = 32;
  config.kns.price_coefficient_atoms = 1'000'000;
  (void)kns_price(config, text);
  // The marker parsers take raw bytes, so they get the same input without passing through text.
  ByteView bytes(data, size);
  (void)parse_kns_marker(bytes, config);
  (void)parse_mur_transfer_marker(bytes, "rdax");
}

void wire_message(const std::uint8_t* data, std::size_t size) {
  std::string_view text = text_of(data, size);
  // Runs on the raw line before any reading, so lines the reader refuses are covered too.
  check_printable(text);
  if (auto addr = p2p::learned_peer_addr(text)) require(p2p::is_well_formed_peer_addr(*addr));
  auto message = p2p::read_wire_message_json(text);
  // A page the fast reader takes is the exact reader's page.
  if (auto page = p2p::read_chain_page_fast(text)) {
    // The check goes one way: the fast reader may decline a page that the exact reader takes, but
    // may not accept one that it refuses or reads differently.
    auto exact = p2p::read_wire_message_json_exact(text);
    require(exact.ok() && exact.value() == p2p::WireMessage(*page));
  }
  if (!message.ok()) {
    check_printable(message.error().message());
    return;
  }
  // Whatever reads writes one line that reads back the same.
  std::string written = p2p::write_wire_message_json(message.value());
  // Messages are separated by newlines, so one inside a message would split it in two.
  require(written.find('\n') == std::string::npos);
  auto back = p2p::read_wire_message_json(written);
  // Compares values, not text: the input's spacing need not survive.
  require(back.ok() && back.value() == message.value());
  if (const auto* addr = std::get_if<p2p::wire::Addr>(&message.value()))
    for (const std::string& a : addr->addrs) (void)p2p::learned_peer_addr(a);
}

void beacon(const std::uint8_t* data, std::size_t size) {
  auto read = p2p::read_lan_beacon_json(text_of(data, size));
  if (!read.ok()) return;
  const std::string written = p2p::write_lan_beacon_json(read.value());
  auto back = p2p::read_lan_beacon_json(written);
  require(back.ok() && back.value() == read.value());

  NodeConfig config;
  config.network.name = "regtest-lan";
  config.network.magic = "0xdaa3c0de";
  config.p2p.bind = "127.0.0.1:19444";
  // Name and magic repeat those set in `config` above; keep them equal, since accepted_listen_addr
  // gets both.
  const p2p::BeaconExpectations ours{"regtest-lan", "0xdaa3c0de", std::string(64, '0'),
                                     "00112233445566778899aabbccddeeff"};
  // No route is looked up: nothing leaves this machine.
  const p2p::RouteProbe route{[](const platform::SocketAddress&) { return std::optional<platform::Ipv4Addr>(); },
                              "127.0.0.1:9"};
  // Refusing the beacon is fine, but an address that is accepted must be well formed and not this
  // node's own.
  if (auto listen = p2p::accepted_listen_addr(read.value(), ours, config, route))
    require(p2p::is_well_formed_peer_addr(*listen) && !p2p::is_self_addr(config, *listen, route));
}

const std::vector<NamedTarget>& all_targets() {
  static const std::vector<NamedTarget> targets = {
      {"config_text", config_text},   {"value_texts", value_texts}, {"json_documents", json_documents},
      {"wire_message", wire_message}, {"beacon", beacon},           {"chain_document_fast", chain_document_fast},
  };
  return targets;
}

// A name here, with "_fuzz" added, is also the folder the seed maker writes to, so rename both
// together.
const std::vector<NamedTarget>& seeded_targets() {
  static const std::vector<NamedTarget> targets = {
      {"explorer_request", explorer_request},
      {"chain_files", chain_files},
      {"node_files", node_files},
      {"peer_messages", peer_messages},
  };
  return targets;
}

}  // namespace dax::fuzz
