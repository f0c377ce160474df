/*
 * Keeps the observed peers as one JSON document on disk, with no copy in memory between calls. An
 * update goes through record_observed_peer (one peer of a live session) or merge_peer_list (a list
 * a peer sent): both take registry_lock, load the list, upsert by node id, prune by age and count,
 * and write the whole list back. Loading takes no lock of its own, which lets the updates call it
 * while they hold theirs. Text bounds are checked when a record comes in and again when the file
 * is read.
 */
#include "p2p/peers/peer_registry.hpp"

#include <algorithm>

#include "chain/storage.hpp"
#include "json/json.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/wire/peer_bounds.hpp"
#include "platform/files.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

// The callback in read_registry_json ignores its second argument and reads a peer sequence for
// whatever field it is called with, so another name here needs a branch there.
constexpr std::string_view kRegistryFields[] = {"peers"};
constexpr json::RecordShape kRegistryShape{"struct PeerRegistry", kRegistryFields};

// Serialises each update's load, change and save within the process.
Mutex& registry_lock() {
  static Mutex lock;
  return lock;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// A peer-supplied address in normal form, or empty when it is not a
// well-formed address.
std::string checked_addr(std::string_view text) {
  // Text that normalises to nothing and text that is not well formed both end as the empty string,
  // so callers store a usable address or none.
  std::string addr = normalize_peer_addr(text);
  if (!addr.empty() && !is_well_formed_peer_addr(addr)) return "";
  return addr;
}

bool fits_bounds(const P2PObservedPeer& peer) {
  return !oversized_peer_text(PeerTexts{.node_id = peer.node_id,
                                        .observed_addr = peer.observed_addr,
                                        .listen_addr = peer.listen_addr,
                                        .tip_hash = peer.tip_hash,
                                        .user_agent = peer.user_agent,
                                        .role = peer.role,
                                        .miner_address = peer.miner_address});
}

// The first call may create the id. On failure the result is empty, which equals no id it is
// compared with, since both updates turn blank ids away first.
std::string own_node_id(const std::string& data_dir) {
  auto id = load_or_create_node_id(data_dir);
  return id.ok() ? std::move(id).value() : std::string();
}

Result<std::vector<P2PObservedPeer>> read_registry_json(json::Reader& r) {
  std::vector<P2PObservedPeer> peers;
  auto field = [&](json::Reader& in, std::size_t) -> Status {
    return in.read_seq([&](json::Reader& item) -> Status {
      // A bad entry returns its error from the inner lambda and so fails the whole document;
      // load_peer_registry then gives an empty list.
      peers.push_back(DAX_TRY(read_observed_peer_json(item)));
      return success();
    });
  };
  DAX_TRY_STATUS(r.read_record(kRegistryShape, field));
  return peers;
}

std::string registry_document(const std::vector<P2PObservedPeer>& peers) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("peers");
  w.begin_array();
  for (const P2PObservedPeer& peer : peers) write_json(w, peer);
  w.end_array();
  w.end_object();
  return out;
}

std::uint64_t now_unix(const Clock& clock) { return saturated_unix_time(clock); }

}  // namespace

std::string peer_registry_path(const std::string& data_dir) { return data_file_path(data_dir, kPeerRegistryFile); }

Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::string& data_dir) {
  const std::string path = peer_registry_path(data_dir);
  auto exists = platform::path_exists(path);
  // A failed existence check counts as a missing file, while a failed read below is returned as an
  // error.
  if (!exists.ok() || !exists.value()) return std::vector<P2PObservedPeer>{};
  std::string text = DAX_TRY(platform::read_file(path));
  // Marked as the node's own fault, so that a session logs it and does not add to the score of the
  // peer whose message caused the load.
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData, Fault::Own);
  if (is_blank(text)) return std::vector<P2PObservedPeer>{};
  auto peers = json::read_document<std::vector<P2PObservedPeer>>(text, read_registry_json);
  // With an empty list in place of a malformed file, the next update writes a fresh document over
  // it.
  if (!peers.ok()) return std::vector<P2PObservedPeer>{};
  // Entries written before their texts were bounded are not passed on.
  std::erase_if(peers.value(), [](const P2PObservedPeer& p) { return !fits_bounds(p); });
  return std::move(peers).value();
}

void upsert_observed_peer(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record) {
  auto it =
      std::find_if(peers.begin(), peers.end(), [&](const P2PObservedPeer& p) { return p.node_id == record.node_id; });
  // Times count in whole seconds, so a tie goes to the new record: with 100 stored, a record at
  // 100 replaces it and one at 99 is dropped. A second message within the same second thus still
  // updates height and tip.
  if (it == peers.end()) {
    peers.push_back(std::move(record));
  } else if (record.last_seen_unix >= it->last_seen_unix) {
    *it = std::move(record);
  }
}

void prune_peer_registry(std::vector<P2PObservedPeer>& peers, const Clock& clock) {
  const std::uint64_t now = now_unix(clock);
  // Guards the unsigned subtraction: a clock at 100 gives cutoff 0, which drops nothing, where a
  // wrapped value would drop the entries. At 1,000,000 the cutoff is 913,600; an entry at 913,600
  // stays and one at 913,599 goes.
  const std::uint64_t cutoff = now >= kRegistryMaxAgeSecs ? now - kRegistryMaxAgeSecs : 0;
  std::erase_if(peers, [&](const P2PObservedPeer& p) { return p.last_seen_unix < cutoff; });
  // The sort to newest first is done only when entries must go, so that resize cuts off the
  // oldest. write_registry orders by id again, so this order does not reach the file.
  if (peers.size() > kMaxRegistryEntries) {
    std::stable_sort(peers.begin(), peers.end(), [](const P2PObservedPeer& a, const P2PObservedPeer& b) {
      return a.last_seen_unix > b.last_seen_unix;
    });
    peers.resize(kMaxRegistryEntries);
  }
}

namespace {

// `only_changed`: a file that already holds what would be written is left as it is.
Status write_registry(const std::string& data_dir, const std::vector<P2PObservedPeer>& peers, bool only_changed) {
  const std::string path = peer_registry_path(data_dir);
  const std::string dir = platform::parent_directory(path);
  if (!dir.empty()) DAX_TRY_STATUS(platform::create_directories(dir));
  std::vector<P2PObservedPeer> sorted = peers;
  // The sort must be stable, because unique keeps the first of each run: b, a1, a2 becomes a1, a2,
  // b and then a1, b. A fixed order also lets the same set of records give the same bytes, which
  // the unchanged check relies on.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id < b.node_id; });
  auto last = std::unique(sorted.begin(), sorted.end(),
                          [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id == b.node_id; });
  sorted.erase(last, sorted.end());
  std::string document = registry_document(sorted);
  // A session refreshes its peer's record after every message, most often
  // within the second of the last one: the file then holds these bytes.
  // Synced as every file of the data directory: a crash leaves the old
  // registry or the new one, never an empty file.
  return only_changed ? write_side_file_atomic_if_changed(path, document) : write_side_file_atomic(path, document);
}

}  // namespace

Status save_peer_registry(const std::string& data_dir, const std::vector<P2PObservedPeer>& peers) {
  return write_registry(data_dir, peers, false);
}

Status record_observed_peer(const std::string& data_dir, std::string_view observed_addr, std::string_view node_id,
                            std::string_view listen_addr, std::uint32_t height, std::string_view tip_hash,
                            std::string_view user_agent, std::string_view role, std::string_view miner_address,
                            const Clock& clock) {
  if (is_blank(node_id)) return success();
  P2PObservedPeer record;
  record.node_id = std::string(node_id);
  record.observed_addr = checked_addr(observed_addr);
  record.listen_addr = checked_addr(listen_addr);
  record.height = height;
  record.tip_hash = std::string(tip_hash);
  record.user_agent = std::string(user_agent);
  record.role = std::string(role);
  record.miner_address = std::string(miner_address);
  record.last_seen_unix = now_unix(clock);
  // Checked after the addresses are normalised, so a malformed address has become empty and does
  // not cost the record. merge_peer_list checks the raw entry, where an address that is too long
  // drops it whole.
  if (!fits_bounds(record)) return success();
  // Taken before own_node_id too, as that call may create the id.
  MutexLock guard(registry_lock());
  if (record.node_id == own_node_id(data_dir)) return success();
  std::vector<P2PObservedPeer> peers = DAX_TRY(load_peer_registry(data_dir));
  upsert_observed_peer(peers, std::move(record));
  prune_peer_registry(peers, clock);
  return write_registry(data_dir, peers, true);
}

Status merge_peer_list(const std::string& data_dir, const std::vector<P2PObservedPeer>& received, const Clock& clock) {
  MutexLock guard(registry_lock());
  std::vector<P2PObservedPeer> peers = DAX_TRY(load_peer_registry(data_dir));
  const std::string own_id = own_node_id(data_dir);
  const std::uint64_t now = now_unix(clock);
  // The limit counts positions and not accepted entries: of 300 received, the last 44 are not
  // looked at even if some of the first 256 are skipped.
  const std::size_t count = std::min(received.size(), kMaxMergedPeers);
  for (std::size_t i = 0; i < count; ++i) {
    const P2PObservedPeer& entry = received[i];
    if (is_blank(entry.node_id) || entry.node_id == own_id || !fits_bounds(entry)) continue;
    P2PObservedPeer record = entry;
    // A time from the future would keep the entry from ever being replaced or pruned.
    record.last_seen_unix = std::min(record.last_seen_unix, now);
    record.observed_addr = checked_addr(entry.observed_addr);
    record.listen_addr = checked_addr(entry.listen_addr);
    upsert_observed_peer(peers, std::move(record));
  }
  prune_peer_registry(peers, clock);
  return write_registry(data_dir, peers, true);
}

}  // namespace dax::p2p
