/*
 * Converts a LAN beacon to compact JSON and back. Writing emits the fields in a fixed order into
 * one string. Reading turns away a top-level array, then gives the text to the document reader
 * with a callback that stores one field at a time, chosen by its index in the name table. The
 * table, the switch and the writer's keys have to agree, so a new field touches all three.
 */
#include "p2p/wire/lan_beacon.hpp"

#include "json/json.hpp"

namespace dax::p2p {
namespace {

// A name's position is the index the switch in read_beacon works on: "height" is entry 8, and case
// 8 reads a number. Reordering the names alone would put values into the wrong members.
constexpr std::string_view kBeaconFields[] = {"marker",       "protocol",    "network",   "magic",
                                              "genesis_hash", "listen_addr", "node_id",   "miner_address",
                                              "height",       "tip_hash",    "user_agent"};
constexpr json::RecordShape kBeaconShape{"struct LanDiscoveryBeacon", kBeaconFields};

Result<LanDiscoveryBeacon> read_beacon(json::Reader& r) {
  LanDiscoveryBeacon out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.marker = DAX_TRY(in.read_string()); break;
      case 1: out.protocol = DAX_TRY(in.read_u32()); break;
      case 2: out.network = DAX_TRY(in.read_string()); break;
      case 3: out.magic = DAX_TRY(in.read_string()); break;
      case 4: out.genesis_hash = DAX_TRY(in.read_string()); break;
      case 5: out.listen_addr = DAX_TRY(in.read_string()); break;
      case 6: out.node_id = DAX_TRY(in.read_string()); break;
      case 7: out.miner_address = DAX_TRY(in.read_string()); break;
      case 8: out.height = DAX_TRY(in.read_u32()); break;
      case 9: out.tip_hash = DAX_TRY(in.read_string()); break;
      // Stands for index 10, "user_agent"; a name appended to the table without a case of its own
      // would end up here as well.
      default: out.user_agent = DAX_TRY(in.read_string()); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kBeaconShape, field));
  return out;
}

// The four whitespace characters JSON allows; std::isspace would also accept vertical tab and form
// feed.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string write_lan_beacon_json(const LanDiscoveryBeacon& beacon) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("marker");
  w.string(beacon.marker);
  w.key("protocol");
  w.u64(beacon.protocol);
  w.key("network");
  w.string(beacon.network);
  w.key("magic");
  w.string(beacon.magic);
  w.key("genesis_hash");
  w.string(beacon.genesis_hash);
  w.key("listen_addr");
  w.string(beacon.listen_addr);
  w.key("node_id");
  w.string(beacon.node_id);
  w.key("miner_address");
  w.string(beacon.miner_address);
  w.key("height");
  w.u64(beacon.height);
  w.key("tip_hash");
  w.string(beacon.tip_hash);
  w.key("user_agent");
  w.string(beacon.user_agent);
  w.end_object();
  return out;
}

Result<LanDiscoveryBeacon> read_lan_beacon_json(std::string_view text) {
  // The record reader also takes the array form; a beacon is an object only.
  std::size_t first = 0;
  while (first < text.size() && is_json_space(text[first])) ++first;
  // Looks at the first character after the whitespace only: " [1]" is refused here, while empty
  // text goes on to the document reader.
  if (first < text.size() && text[first] == '[')
    return Error(json::invalid_type(json::kFoundSequence, kBeaconShape.name), ErrorKind::InvalidData);
  return json::read_document<LanDiscoveryBeacon>(text, read_beacon);
}

}  // namespace dax::p2p
