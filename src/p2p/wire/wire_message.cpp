/*
 * Converts a WireMessage to one compact JSON object and back. Writing takes the tag from the
 * variant's index and visits the matching write_members overload. Reading first tries a fast path
 * for chain pages in the writer's own layout, and otherwise scans the object for its type and
 * reads the members for that type. The tag table, the variant's alternatives and the switch in
 * read_variant share one numbering and must change together.
 */
#include "p2p/wire/wire_message.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

#include "chain/chain_document_fast.hpp"
#include "chain/chain_document_format.hpp"
#include "chain/chain_json.hpp"
#include "json/json.hpp"

namespace dax::p2p {
namespace {

// Indexed by the variant's index when writing and by the scanned tag when reading, so the order is
// that of the alternatives in WireMessage: the chain page is index 5 here and case 5 in
// read_variant.
constexpr std::string_view kTags[] = {
    "version",       "inv",       "get_headers", "headers", "get_chain", chain_format::kPageType,
    "block",         "tx",        "get_mempool", "mempool", "get_addr",  "addr",
    "get_peer_list", "peer_list", "ping",        "pong",    "reject",
};
// Catches a missing or surplus tag, but not two tags in swapped places, which would still compile
// and label messages wrongly.
static_assert(std::size(kTags) == std::variant_size_v<WireMessage>);

constexpr std::string_view kExpectedMessage = "internally tagged enum WireMessage";
constexpr std::string_view kTagField = "type";
// The fast reader matches kPageHead as plain text while the exact reader looks for kTagField; this
// ties the two, so that renaming the field alone stops the build.
static_assert(chain_format::names_member(chain_format::kPageHead, kTagField));

// In the tables with several names, the position of a name is the k that read_variant's callbacks
// test. Reordering the names without the cases would store values of the same type in the wrong
// members with no error, such as network in magic.
constexpr std::string_view kVersionFields[] = {
    "protocol", "network",      "magic",       "user_agent", "height", "tip_hash",
    "work",     "genesis_hash", "listen_addr", "node_id",    "role",   "miner_address",
};
constexpr std::string_view kInvFields[] = {"height", "tip_hash", "work"};
constexpr std::string_view kFromHeightFields[] = {"from_height"};
constexpr std::string_view kHeadersFields[] = {"headers"};
constexpr std::string_view kChainFields[] = {chain_format::kPageStartHeightMember, chain_format::kBlocksMember};
constexpr std::string_view kBlockFields[] = {"block"};
constexpr std::string_view kTxFields[] = {"tx"};
constexpr std::string_view kMempoolFields[] = {"txs"};
constexpr std::string_view kAddrFields[] = {"addrs"};
constexpr std::string_view kPeerListFields[] = {"peers"};
constexpr std::string_view kNonceFields[] = {"nonce"};
constexpr std::string_view kRejectFields[] = {"reason"};
constexpr std::span<const std::string_view> kNoFields{};

// A shape pairs a record name with its table of members. Messages with the same members share a
// table but keep a shape each, as get_headers and get_chain do with from_height.
constexpr json::RecordShape kVersionShape{"struct variant WireMessage::Version", kVersionFields};
constexpr json::RecordShape kInvShape{"struct variant WireMessage::Inv", kInvFields};
constexpr json::RecordShape kGetHeadersShape{"struct variant WireMessage::GetHeaders", kFromHeightFields};
constexpr json::RecordShape kHeadersShape{"struct variant WireMessage::Headers", kHeadersFields};
constexpr json::RecordShape kGetChainShape{"struct variant WireMessage::GetChain", kFromHeightFields};
constexpr json::RecordShape kChainShape{"struct variant WireMessage::Chain", kChainFields};
constexpr json::RecordShape kBlockShape{"struct variant WireMessage::Block", kBlockFields};
constexpr json::RecordShape kTxShape{"struct variant WireMessage::Tx", kTxFields};
constexpr json::RecordShape kGetMempoolShape{"struct variant WireMessage::GetMempool", kNoFields};
constexpr json::RecordShape kMempoolShape{"struct variant WireMessage::Mempool", kMempoolFields};
constexpr json::RecordShape kGetAddrShape{"struct variant WireMessage::GetAddr", kNoFields};
constexpr json::RecordShape kAddrShape{"struct variant WireMessage::Addr", kAddrFields};
constexpr json::RecordShape kGetPeerListShape{"struct variant WireMessage::GetPeerList", kNoFields};
constexpr json::RecordShape kPeerListShape{"struct variant WireMessage::PeerList", kPeerListFields};
constexpr json::RecordShape kPingShape{"struct variant WireMessage::Ping", kNonceFields};
constexpr json::RecordShape kPongShape{"struct variant WireMessage::Pong", kNonceFields};
constexpr json::RecordShape kRejectShape{"struct variant WireMessage::Reject", kRejectFields};

constexpr std::string_view kIndexedHeaderFields[] = {"height", "hash", "header"};
constexpr json::RecordShape kIndexedHeaderShape{"struct IndexedHeader", kIndexedHeaderFields};

// ---------------------------------------------------------------------------
// Writing

void write_json(json::Writer& w, const IndexedHeader& h) {
  w.begin_object();
  w.key("height");
  w.u64(h.height);
  w.key("hash");
  w.string(h.hash);
  w.key("header");
  dax::write_json(w, h.header);
  w.end_object();
}

// An empty vector still writes the member, as an empty array. peer_list_within counts on that when
// it measures a message without peers.
template <class T, class F>
void write_list(json::Writer& w, std::string_view name, const std::vector<T>& items, F&& write_item) {
  w.key(name);
  w.begin_array();
  for (const T& item : items) write_item(item);
  w.end_array();
}

// The write_members overloads write only what stands between the type member and the closing
// brace, both of which come from write_wire_message_json. A message without members has an empty
// overload, because std::visit needs one for each alternative.
void write_members(json::Writer& w, const wire::Version& m) {
  w.key("protocol");
  w.u64(m.protocol);
  w.key("network");
  w.string(m.network);
  w.key("magic");
  w.string(m.magic);
  w.key("user_agent");
  w.string(m.user_agent);
  w.key("height");
  w.u64(m.height);
  w.key("tip_hash");
  w.string(m.tip_hash);
  w.key("work");
  w.string(m.work);
  w.key("genesis_hash");
  w.string(m.genesis_hash);
  w.key("listen_addr");
  w.string(m.listen_addr);
  w.key("node_id");
  w.string(m.node_id);
  w.key("role");
  w.string(m.role);
  w.key("miner_address");
  w.string(m.miner_address);
}

void write_members(json::Writer& w, const wire::Inv& m) {
  w.key("height");
  w.u64(m.height);
  w.key("tip_hash");
  w.string(m.tip_hash);
  w.key("work");
  w.string(m.work);
}

void write_members(json::Writer& w, const wire::GetHeaders& m) {
  w.key("from_height");
  w.u64(m.from_height);
}

void write_members(json::Writer& w, const wire::Headers& m) {
  write_list(w, "headers", m.headers, [&](const IndexedHeader& h) { write_json(w, h); });
}

void write_members(json::Writer& w, const wire::GetChain& m) {
  w.key("from_height");
  w.u64(m.from_height);
}

void write_members(json::Writer& w, const wire::Chain& m) {
  // The start height has to come before the blocks, and both names come from chain_format:
  // read_chain_page_fast takes the number first and the blocks after it, and leaves any other
  // order to the slower exact reader.
  w.key(chain_format::kPageStartHeightMember);
  w.u64(m.start_height);
  write_list(w, chain_format::kBlocksMember, m.blocks, [&](const dax::Block& b) { dax::write_json(w, b); });
}

void write_members(json::Writer& w, const wire::Block& m) {
  w.key("block");
  dax::write_json(w, m.block);
}

void write_members(json::Writer& w, const wire::Tx& m) {
  w.key("tx");
  dax::write_json(w, m.tx);
}

void write_members(json::Writer&, const wire::GetMempool&) {}

void write_members(json::Writer& w, const wire::Mempool& m) {
  write_list(w, "txs", m.txs, [&](const Transaction& tx) { dax::write_json(w, tx); });
}

void write_members(json::Writer&, const wire::GetAddr&) {}

void write_members(json::Writer& w, const wire::Addr& m) {
  write_list(w, "addrs", m.addrs, [&](const std::string& a) { w.string(a); });
}

void write_members(json::Writer&, const wire::GetPeerList&) {}

void write_members(json::Writer& w, const wire::PeerList& m) {
  write_list(w, "peers", m.peers, [&](const P2PObservedPeer& p) { p2p::write_json(w, p); });
}

void write_members(json::Writer& w, const wire::Ping& m) {
  w.key("nonce");
  w.u64(m.nonce);
}

void write_members(json::Writer& w, const wire::Pong& m) {
  w.key("nonce");
  w.u64(m.nonce);
}

void write_members(json::Writer& w, const wire::Reject& m) {
  w.key("reason");
  w.string(m.reason);
}

// ---------------------------------------------------------------------------
// Reading

Result<IndexedHeader> read_indexed_header_json(json::Reader& r) {
  IndexedHeader out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.height = DAX_TRY(in.read_u32()); break;
      case 1: out.hash = DAX_TRY(in.read_string()); break;
      default: out.header = DAX_TRY(read_block_header_json(in)); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kIndexedHeaderShape, field));
  return out;
}

// Entries past `keep` are read, so that a malformed one fails the message as
// it would otherwise, but not kept.
template <class T, class F>
Status read_list(json::Reader& r, std::vector<T>& out, F&& read_item,
                 std::size_t keep = std::numeric_limits<std::size_t>::max()) {
  return r.read_seq([&](json::Reader& item) -> Status {
    T value = DAX_TRY(read_item(item));
    // The bound is tested after the entry has been read: with keep at 2 and five entries, all five
    // are parsed and the first two stay. The default bound keeps them all.
    if (out.size() < keep) out.push_back(std::move(value));
    return success();
  });
}

// As read_list, keeping the last `keep` entries instead of the first.
template <class T, class F>
Status read_list_tail(json::Reader& r, std::vector<T>& out, F&& read_item, std::size_t keep) {
  return r.read_seq([&](json::Reader& item) -> Status {
    T value = DAX_TRY(read_item(item));
    // With keep at 0 the empty vector would count as full below, and begin() + 1 and back() would
    // reach outside it.
    if (keep == 0) return success();
    if (out.size() == keep) {
      // A full vector moves down by one place and the new entry takes the last, so the order stays
      // as sent: with keep at 3, entries 1 to 5 end as 3, 4, 5. Each entry past the bound costs up
      // to keep moves.
      std::move(out.begin() + 1, out.end(), out.begin());
      out.back() = std::move(value);
    } else {
      out.push_back(std::move(value));
    }
    return success();
  });
}

Result<std::string> read_text(json::Reader& r) { return r.read_string(); }

// Where the message stands in the text; its members are read from there.
struct Members {
  // Both members are borrowed. The span is a local of read_wire_message_json_exact, so a Members
  // must not outlive that call.
  json::Reader& reader;
  const json::TaggedSpan& span;
};

// Reads the members of a variant with `field` and returns the message.
template <class M, class F>
Result<WireMessage> read_members(const Members& at, const json::RecordShape& shape, F&& field) {
  // Starts with default values and is filled member by member. A failed member returns its error
  // before the message is wrapped, so no half-read message gets out.
  M m;
  DAX_TRY_STATUS(at.reader.read_tagged_record(at.span, kTagField, shape,
                                              [&](json::Reader& in, std::size_t k) { return field(in, k, m); }));
  return WireMessage(std::move(m));
}

Result<WireMessage> read_variant(const Members& r, const WireListLimits& limits) {
  using json::Reader;
  // Used for chain pages and for single blocks, so limits.block_txs holds for both.
  auto read_block = [&](Reader& in) { return read_block_json_keeping(in, limits.block_txs); };
  // Case n reads the message named by kTags[n], and default is index 16, reject. A tag inserted
  // before the end shifts the cases after it.
  switch (r.span.tag) {
    case 0:
      return read_members<wire::Version>(r, kVersionShape, [](Reader& in, std::size_t k, wire::Version& m) -> Status {
        switch (k) {
          case 0: m.protocol = DAX_TRY(in.read_u32()); break;
          case 1: m.network = DAX_TRY(in.read_string()); break;
          case 2: m.magic = DAX_TRY(in.read_string()); break;
          case 3: m.user_agent = DAX_TRY(in.read_string()); break;
          case 4: m.height = DAX_TRY(in.read_u32()); break;
          case 5: m.tip_hash = DAX_TRY(in.read_string()); break;
          case 6: m.work = DAX_TRY(in.read_string()); break;
          case 7: m.genesis_hash = DAX_TRY(in.read_string()); break;
          case 8: m.listen_addr = DAX_TRY(in.read_string()); break;
          case 9: m.node_id = DAX_TRY(in.read_string()); break;
          case 10: m.role = DAX_TRY(in.read_string()); break;
          // Index 11, the last name in kVersionFields.
          default: m.miner_address = DAX_TRY(in.read_string()); break;
        }
        return success();
      });
    case 1:
      return read_members<wire::Inv>(r, kInvShape, [](Reader& in, std::size_t k, wire::Inv& m) -> Status {
        switch (k) {
          case 0: m.height = DAX_TRY(in.read_u32()); break;
          case 1: m.tip_hash = DAX_TRY(in.read_string()); break;
          default: m.work = DAX_TRY(in.read_string()); break;
        }
        return success();
      });
    case 2:
      return read_members<wire::GetHeaders>(r, kGetHeadersShape,
                                            [](Reader& in, std::size_t, wire::GetHeaders& m) -> Status {
                                              m.from_height = DAX_TRY(in.read_u32());
                                              return success();
                                            });
    case 3:
      return read_members<wire::Headers>(r, kHeadersShape, [&](Reader& in, std::size_t, wire::Headers& m) {
        // The one list here that keeps its end instead of its start: with last_headers at 1, a
        // page of 50 headers leaves the fiftieth, and a malformed header among the others still
        // fails the message.
        return read_list_tail(in, m.headers, read_indexed_header_json, limits.last_headers);
      });
    case 4:
      return read_members<wire::GetChain>(r, kGetChainShape, [](Reader& in, std::size_t, wire::GetChain& m) -> Status {
        m.from_height = DAX_TRY(in.read_u32());
        return success();
      });
    case 5:
      return read_members<wire::Chain>(r, kChainShape, [&](Reader& in, std::size_t k, wire::Chain& m) -> Status {
        if (k == 0) {
          m.start_height = DAX_TRY(in.read_u32());
          return success();
        }
        // Index 1, the blocks. Those past limits.blocks are dropped without an error, so the
        // message can hold fewer blocks than the peer sent.
        return read_list(in, m.blocks, read_block, limits.blocks);
      });
    case 6:
      return read_members<wire::Block>(r, kBlockShape, [&](Reader& in, std::size_t, wire::Block& m) -> Status {
        m.block = DAX_TRY(read_block(in));
        return success();
      });
    case 7:
      return read_members<wire::Tx>(r, kTxShape, [](Reader& in, std::size_t, wire::Tx& m) -> Status {
        m.tx = DAX_TRY(read_transaction_json(in));
        return success();
      });
    case 8:
      // The shape lists no members, so the callback has nothing to store; it is there because
      // read_members takes one.
      return read_members<wire::GetMempool>(r, kGetMempoolShape,
                                            [](Reader&, std::size_t, wire::GetMempool&) { return success(); });
    case 9:
      return read_members<wire::Mempool>(r, kMempoolShape, [&](Reader& in, std::size_t, wire::Mempool& m) {
        return read_list(in, m.txs, read_transaction_json, limits.txs);
      });
    case 10:
      return read_members<wire::GetAddr>(r, kGetAddrShape,
                                         [](Reader&, std::size_t, wire::GetAddr&) { return success(); });
    case 11:
      return read_members<wire::Addr>(r, kAddrShape, [&](Reader& in, std::size_t, wire::Addr& m) {
        return read_list(in, m.addrs, read_text, limits.addrs);
      });
    case 12:
      return read_members<wire::GetPeerList>(r, kGetPeerListShape,
                                             [](Reader&, std::size_t, wire::GetPeerList&) { return success(); });
    case 13:
      return read_members<wire::PeerList>(r, kPeerListShape, [&](Reader& in, std::size_t, wire::PeerList& m) {
        return read_list(in, m.peers, read_observed_peer_json, limits.peers);
      });
    case 14:
      return read_members<wire::Ping>(r, kPingShape, [](Reader& in, std::size_t, wire::Ping& m) -> Status {
        // Read at 64 bits, unlike the heights, which fail when they do not fit in 32.
        m.nonce = DAX_TRY(in.read_u64());
        return success();
      });
    case 15:
      return read_members<wire::Pong>(r, kPongShape, [](Reader& in, std::size_t, wire::Pong& m) -> Status {
        m.nonce = DAX_TRY(in.read_u64());
        return success();
      });
    default:
      return read_members<wire::Reject>(r, kRejectShape, [](Reader& in, std::size_t, wire::Reject& m) -> Status {
        m.reason = DAX_TRY(in.read_string());
        return success();
      });
  }
}

}  // namespace

// The view points into the static table, so it stays valid after the message is gone.
std::string_view wire_message_tag(const WireMessage& message) { return kTags[message.index()]; }

void write_wire_message_json(const WireMessage& message, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  // The type goes first because read_chain_page_fast knows a page by its opening text.
  w.key("type");
  w.string(wire_message_tag(message));
  std::visit([&](const auto& m) { write_members(w, m); }, message);
  w.end_object();
}

std::string write_wire_message_json(const WireMessage& message) {
  std::string out;
  write_wire_message_json(message, out);
  return out;
}

// Keeps the longest run of leading peers whose message fits in max_line_bytes. It stops at the
// first peer that does not fit, even if a shorter one follows, so the order of the input decides
// who is kept.
wire::PeerList peer_list_within(std::vector<P2PObservedPeer> peers, std::size_t max_line_bytes) {
  // The fixed cost of a line: the message with an empty array, and one byte more. If the limit is
  // below even this, no peer is kept and the empty list is still returned.
  std::size_t line = write_wire_message_json(WireMessage(wire::PeerList{})).size() + 1;
  std::size_t kept = 0;
  std::string entry;
  for (; kept < peers.size(); ++kept) {
    entry.clear();
    json::Writer w(entry, json::Layout::Compact);
    p2p::write_json(w, peers[kept]);
    // An entry after the first also costs a comma. From a fixed cost of 40, entries of 100 and 120
    // bytes bring the line to 140 and then 261, so a limit of 260 keeps one peer. Adding up sizes
    // this way spares writing the whole list again for each peer.
    const std::size_t more = entry.size() + (kept == 0 ? 0 : 1);
    if (line + more > max_line_bytes) break;
    line += more;
  }
  peers.resize(kept);
  return wire::PeerList{std::move(peers)};
}

namespace {

constexpr bool is_json_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// A height as the writer gives it: digits, no leading zero, within 32 bits.
std::optional<std::uint32_t> take_plain_u32(std::string_view& text) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && n <= 10 && text[n] >= '0' && text[n] <= '9') value = value * 10 + (text[n++] - '0');
  // The loop may take an eleventh digit, which is how a longer number is noticed, and eleven
  // digits cannot overflow 64 bits. So 0 and 4294967295 pass, while 07 and 4294967296 do not.
  if (n == 0 || n > 10 || (n > 1 && text[0] == '0') || value > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  // The caller's view moves on only after success; a refused number leaves it as it was.
  text.remove_prefix(n);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Pages are most of what a newcomer reads; a page past the limits is left to
// the exact reader, which drops the entries past them.
std::optional<wire::Chain> read_chain_page_fast(std::string_view text, const WireListLimits& limits) {
  using chain_format::kPageBlocks;
  using chain_format::kPageHead;
  // An empty result, here or below, is not an error in the message: it means that the exact reader
  // has to decide.
  if (text.size() > kFastPageBytes) return std::nullopt;
  while (!text.empty() && is_json_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_json_ws(text.back())) text.remove_suffix(1);
  // A comparison of bytes, not of JSON: a page with a space inside the head is still valid, but
  // takes the exact path.
  if (!text.starts_with(kPageHead) || !text.ends_with('}')) return std::nullopt;
  text.remove_prefix(kPageHead.size());
  // Drops the brace that closes the message. What remains is the start height, the text of
  // kPageBlocks and the blocks, taken off in that order.
  text.remove_suffix(1);
  const std::optional<std::uint32_t> start = take_plain_u32(text);
  if (!start || !text.starts_with(kPageBlocks)) return std::nullopt;
  text.remove_prefix(kPageBlocks.size());
  std::optional<std::vector<dax::Block>> blocks = read_blocks_fast(text);
  // A page with exactly limits.blocks blocks is returned, and one more sends the whole text to the
  // exact reader, so trimming happens in one place.
  if (!blocks || blocks->size() > limits.blocks) return std::nullopt;
  // read_blocks_fast is not given the limits, so the transactions of each block are counted
  // afterwards.
  for (const dax::Block& block : *blocks)
    if (block.transactions.size() > limits.block_txs) return std::nullopt;
  return wire::Chain{*start, std::move(*blocks)};
}

Result<WireMessage> read_wire_message_json(std::string_view text, const WireListLimits& limits) {
  // The fast path works on its own copy of the view, so after a refusal the exact reader still
  // gets the text from its first byte, and any error returned comes from there.
  if (std::optional<wire::Chain> page = read_chain_page_fast(text, limits)) return WireMessage(std::move(*page));
  return read_wire_message_json_exact(text, limits);
}

Result<WireMessage> read_wire_message_json_exact(std::string_view text, const WireListLimits& limits) {
  return json::read_document<WireMessage>(text, [&](json::Reader& r) -> Result<WireMessage> {
    // The whole message is checked first, as if its members were gathered,
    // and they are then read in place: members the variant ignores and list
    // entries past the limits cost no memory. Faults in the members carry no
    // position.
    const json::TaggedSpan span = DAX_TRY(r.scan_tagged(kTagField, kTags, kExpectedMessage));
    // The scan has already matched the type to an index in kTags, which read_variant switches on.
    return read_variant(Members{r, span}, limits);
  });
}

}  // namespace dax::p2p
