/*
 * Surveys the configured network's peers and prints the result in one of two JSON forms. The short
 * form is built as a document, with a few members per peer, a public address and a privacy note,
 * and is printed with sorted keys. The raw form is streamed through a writer in the order of the
 * calls and also carries network addresses, node ids and errors. In both, a value that is not
 * known appears as null, so the set of keys is the same for each peer.
 */
#include "peers_commands.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "json/json_writer.hpp"
#include "output_format.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

using Json = nlohmann::json;

// Keeps the member in the document when there is no value, so readers need not test whether the
// key exists.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A missing address and one of only white space both give kGuestAddress. The trimmed text serves
// the test alone; an accepted address is returned as the peer gave it.
Json public_address(const p2p::PeerStatus& row) {
  if (row.miner_address && !trim_unicode(*row.miner_address).empty()) return *row.miner_address;
  return kGuestAddress;
}

// Each key must be followed by exactly one value, hence the explicit null.
void put(json::Writer& w, std::string_view name, const std::optional<std::string>& value) {
  w.key(name);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

template <typename T>
void put_number(json::Writer& w, std::string_view name, const std::optional<T>& value) {
  w.key(name);
  if (value) {
    w.u64(*value);
  } else {
    w.null();
  }
}

// The order of the calls is the order of the members in the text, so moving a line changes the
// output.
void write_row(json::Writer& w, const p2p::PeerStatus& row) {
  w.begin_object();
  w.key("addr");
  w.string(row.addr);
  w.key("reachable");
  w.boolean(row.reachable);
  w.key("global_live");
  w.boolean(row.global_live);
  put_number(w, "height", row.height);
  put(w, "tip_hash", row.tip_hash);
  put(w, "user_agent", row.user_agent);
  put(w, "error", row.error);
  put(w, "node_id", row.node_id);
  put(w, "observed_addr", row.observed_addr);
  put(w, "listen_addr", row.listen_addr);
  put(w, "role", row.role);
  put(w, "miner_address", row.miner_address);
  put_number(w, "last_seen_unix", row.last_seen_unix);
  put_number(w, "seen_age_secs", row.seen_age_secs);
  w.end_object();
}

}  // namespace

// Leaves out each peer's `addr`, `node_id`, `observed_addr`, `listen_addr` and `error`; a member
// added here becomes visible in the short listing.
Json peer_overview_json(const p2p::PeerSnapshot& snapshot) {
  Json rows = Json::array();
  for (const p2p::PeerStatus& row : snapshot.peers) {
    Json shown = Json::object();
    shown["height"] = or_null(row.height);
    shown["last_seen_unix"] = or_null(row.last_seen_unix);
    shown["public_address"] = public_address(row);
    shown["reachable"] = row.reachable;
    shown["role"] = or_null(row.role);
    shown["tip_hash"] = or_null(row.tip_hash);
    rows.push_back(std::move(shown));
  }
  Json doc = Json::object();
  doc["enabled"] = snapshot.enabled;
  doc["known_peers"] = snapshot.known_peers;
  doc["peers"] = std::move(rows);
  doc["privacy"] = kPeersPrivacyNote;
  doc["reachable_peers"] = snapshot.reachable_peers;
  return doc;
}

// The text has no line feed of its own at the end; cmd_peers_raw adds it.
std::string peer_snapshot_text(const p2p::PeerSnapshot& snapshot) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("enabled");
  w.boolean(snapshot.enabled);
  w.key("known_peers");
  w.u64(snapshot.known_peers);
  w.key("reachable_peers");
  w.u64(snapshot.reachable_peers);
  w.key("direct_reachable_peers");
  w.u64(snapshot.direct_reachable_peers);
  w.key("globally_live_peers");
  w.u64(snapshot.globally_live_peers);
  w.key("peers");
  w.begin_array();
  for (const p2p::PeerStatus& row : snapshot.peers) write_row(w, row);
  w.end_array();
  w.end_object();
  return out;
}

// A peer that cannot be reached is a row of the result; only a failed survey is an error.
Status cmd_peers(const CommandContext& ctx) {
  const p2p::PeerSnapshot snapshot = DAX_TRY(p2p::survey_peers(ctx.config));
  print_document(ctx.out, peer_overview_json(snapshot));
  return success();
}

Status cmd_peers_raw(const CommandContext& ctx) {
  const p2p::PeerSnapshot snapshot = DAX_TRY(p2p::survey_peers(ctx.config));
  ctx.out << peer_snapshot_text(snapshot) << "\n";
  return success();
}

}  // namespace dax
