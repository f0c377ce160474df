/*
 * Turns a peer record into a JSON object of nine members and back. The writer puts the members out
 * in a fixed order through the caller's Writer, so the object can stand inside a larger message.
 * The reader gives read_record the table of names and a callback, which stores a value by the
 * index of its name in that table.
 */
#include "p2p/wire/observed_peer.hpp"

#include "json/json.hpp"

namespace dax::p2p {
namespace {

// The position of a name is the k of the switch in read_observed_peer_json, so a name moved here
// needs its case moved too: height is index 3 and case 3.
constexpr std::string_view kPeerFields[] = {"node_id",    "observed_addr", "listen_addr",   "height",        "tip_hash",
                                            "user_agent", "role",          "miner_address", "last_seen_unix"};
constexpr json::RecordShape kPeerShape{"struct P2PObservedPeer", kPeerFields};

}  // namespace

void write_json(json::Writer& w, const P2PObservedPeer& peer) {
  w.begin_object();
  w.key("node_id");
  w.string(peer.node_id);
  w.key("observed_addr");
  w.string(peer.observed_addr);
  w.key("listen_addr");
  w.string(peer.listen_addr);
  w.key("height");
  w.u64(peer.height);
  w.key("tip_hash");
  w.string(peer.tip_hash);
  w.key("user_agent");
  w.string(peer.user_agent);
  w.key("role");
  w.string(peer.role);
  w.key("miner_address");
  w.string(peer.miner_address);
  w.key("last_seen_unix");
  w.u64(peer.last_seen_unix);
  w.end_object();
}

Result<P2PObservedPeer> read_observed_peer_json(json::Reader& r) {
  P2PObservedPeer out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.node_id = DAX_TRY(in.read_string()); break;
      case 1: out.observed_addr = DAX_TRY(in.read_string()); break;
      case 2: out.listen_addr = DAX_TRY(in.read_string()); break;
      case 3: out.height = DAX_TRY(in.read_u32()); break;
      case 4: out.tip_hash = DAX_TRY(in.read_string()); break;
      case 5: out.user_agent = DAX_TRY(in.read_string()); break;
      case 6: out.role = DAX_TRY(in.read_string()); break;
      case 7: out.miner_address = DAX_TRY(in.read_string()); break;
      // Index 8, the last name; a tenth name would land here as well unless it got a case of its
      // own.
      default: out.last_seen_unix = DAX_TRY(in.read_u64()); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kPeerShape, field));
  return out;
}

}  // namespace dax::p2p
