#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "chain/chain_document_fast.hpp"
#include "chain/chain_document_format.hpp"
#include "chain/chain_json.hpp"
#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_extension.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_internal.hpp"
#include "util/text.hpp"

// The chain document: its text writer and its exact reader.
namespace dax {
namespace {

constexpr std::string_view kPersistedChainFields[] = {chain_format::kNetworkMember, chain_format::kBlocksMember,
                                                      chain_format::kUtxosMember, chain_format::kMempoolMember};
constexpr std::string_view kPersistedUtxoFields[] = {"outpoint", "coin"};
constexpr json::RecordShape kPersistedChainState{"struct PersistedChainState", kPersistedChainFields};
constexpr json::RecordShape kPersistedUtxo{"struct PersistedUtxo", kPersistedUtxoFields};

struct PersistedUtxo {
  OutPoint outpoint;
  CoinRecord coin;
};

struct PersistedChainState {
  std::string network;
  std::vector<Block> blocks;
  std::vector<PersistedUtxo> utxos;
  std::vector<Transaction> mempool;
};

Result<PersistedUtxo> read_persisted_utxo(json::Reader& r) {
  PersistedUtxo out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      out.outpoint = DAX_TRY(read_outpoint_json(in));
    } else {
      out.coin = DAX_TRY(read_coin_record_json(in));
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kPersistedUtxo, field));
  return out;
}

Result<PersistedChainState> read_persisted_chain(json::Reader& r) {
  PersistedChainState out;
  auto block = [&](json::Reader& in) -> Status {
    out.blocks.push_back(DAX_TRY(read_block_json(in)));
    return success();
  };
  auto utxo = [&](json::Reader& in) -> Status {
    out.utxos.push_back(DAX_TRY(read_persisted_utxo(in)));
    return success();
  };
  auto tx = [&](json::Reader& in) -> Status {
    out.mempool.push_back(DAX_TRY(read_transaction_json(in)));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.network = DAX_TRY(in.read_string()); return success();
      case 1: return in.read_seq(block);
      case 2: return in.read_seq(utxo);
      default: return in.read_seq(tx);
    }
  };
  DAX_TRY_STATUS(r.read_record(kPersistedChainState, field));
  return out;
}

// Sorting by outpoint text is sorting by txid bytes (fixed-length hex keeps
// byte order), then by the decimal text of the index.
bool outpoint_text_less(const OutPoint& a, const OutPoint& b) {
  if (a.txid != b.txid) return a.txid < b.txid;
  if (a.vout == b.vout) return false;
  return std::to_string(a.vout) < std::to_string(b.vout);
}

using SortedUtxos = std::vector<std::pair<const OutPoint*, const CoinRecord*>>;

// The unspent outputs in the order the document writes them.
SortedUtxos sorted_utxos(const ChainState& state) {
  SortedUtxos utxos;
  utxos.reserve(state.utxos.size());
  for (const auto& [outpoint, coin] : state.utxos) utxos.emplace_back(&outpoint, &coin);
  std::sort(utxos.begin(), utxos.end(),
            [](const auto& a, const auto& b) { return outpoint_text_less(*a.first, *b.first); });
  return utxos;
}

void write_utxo(json::Writer& w, const OutPoint& outpoint, const CoinRecord& coin) {
  w.begin_object();
  w.key("outpoint");
  write_json(w, outpoint);
  w.key("coin");
  write_json(w, coin);
  w.end_object();
}

// The text of one element of a top-level array of the document, as the
// document holds it.
template <class Write>
std::string element_text(Write&& write) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("");
  w.begin_array();
  w.begin_value();
  const std::size_t start = out.size();
  write(w);
  return out.substr(start);
}

// An older document of the state's chain and where its parts lie.
struct OldDocument {
  std::string_view text;
  const DocumentLayout& layout;

  [[nodiscard]] std::string_view at(std::uint64_t begin, std::uint64_t end) const {
    return text.substr(begin, end - begin);
  }
};

// Whether every range of the layout lies in the text, in order.
bool layout_fits(const OldDocument& old) {
  const DocumentLayout& l = old.layout;
  if (l.blocks == 0 || l.blocks_begin > l.last_block_begin || l.last_block_begin >= l.blocks_end ||
      l.utxo_begin.size() != l.utxo_end.size())
    return false;
  std::uint64_t last = l.blocks_end;
  for (std::size_t i = 0; i < l.utxo_begin.size(); ++i) {
    if (l.utxo_begin[i] < last || l.utxo_end[i] <= l.utxo_begin[i]) return false;
    last = l.utxo_end[i];
  }
  return last <= old.text.size();
}

// Whether the state's chain, validated, holds the old document's blocks
// unchanged: it extends the old chain, and its block at the old tip is
// written as the old text has it.
bool keeps_old_blocks(const ChainState& state, const OldDocument& old) {
  const DocumentLayout& l = old.layout;
  if (!extends_chain(state.blocks, ChainEnd{l.blocks, l.tip})) return false;
  const Block& tip = state.blocks[l.blocks - 1];
  return element_text([&](json::Writer& w) { write_json(w, tip); }) == old.at(l.last_block_begin, l.blocks_end);
}

// What goes to the file at a time: large enough that the writes are few,
// small beside any chain worth streaming.
constexpr std::size_t kDocumentPieceBytes = 1 << 20;

// Takes the document's bytes in order as they are made.
using DocumentOut = std::function<void(std::string_view)>;

// Writes the document into `doc`: without an output, its own text is kept
// whole in `doc.text` with the old ranges placed into it; with one, the text
// goes out a piece at a time, the old ranges between, and `doc.text` holds
// only what is pending.
class DocumentWriter {
 public:
  DocumentWriter(SplicedDocument& doc, const OldDocument* old, DocumentOut out)
      : doc_(doc), old_(old), out_(std::move(out)), w_(doc.text, json::Layout::Indented) {
    if (out_) {
      w_.spill_past(kDocumentPieceBytes, [this](std::string_view piece) { emit(piece); });
    }
  }

  json::Writer& writer() { return w_; }
  // Where the next byte goes in the whole document: what went out, and what
  // is pending or kept.
  [[nodiscard]] std::uint64_t position() const { return emitted_ + doc_.text.size() + doc_.placed_bytes; }

  // Places old text as one or more array elements; gives where it starts.
  std::uint64_t place(std::uint64_t begin, std::uint64_t end) {
    w_.begin_value();
    const std::uint64_t at = position();
    if (out_) {
      flush();
      emit(old_->at(begin, end));
    } else {
      doc_.placed.push_back(SplicedDocument::Placed{doc_.text.size(), begin, end});
      doc_.placed_bytes += end - begin;
    }
    w_.end_placed_value();
    return at;
  }

  // Sends what is pending.
  void flush() {
    if (!out_ || doc_.text.empty()) return;
    emit(doc_.text);
    doc_.text.clear();
  }

  void blocks(const ChainState& state, const OldDocument* old) {
    DocumentLayout& l = doc_.layout;
    std::size_t first = 0;
    l.blocks_begin = position();
    if (old != nullptr) {
      const DocumentLayout& o = old->layout;
      l.blocks_begin = place(o.blocks_begin, o.blocks_end);
      l.last_block_begin = o.last_block_begin - o.blocks_begin + l.blocks_begin;
      first = o.blocks;
    }
    for (std::size_t i = first; i < state.blocks.size(); ++i) {
      w_.begin_value();
      if (i == 0) l.blocks_begin = position();
      l.last_block_begin = position();
      write_json(w_, state.blocks[i]);
    }
    l.blocks_end = position();
    l.blocks = state.blocks.size();
    if (!state.blocks.empty()) l.tip = block_header_hash(state.blocks.back().header);
  }

  void utxo(const OutPoint& outpoint, const CoinRecord& coin) {
    w_.begin_value();
    doc_.layout.utxo_begin.push_back(position());
    write_utxo(w_, outpoint, coin);
    doc_.layout.utxo_end.push_back(position());
  }

  // Old entries first to end-1, placed as one run.
  void old_utxos(const OldDocument& old, std::size_t first, std::size_t end) {
    const DocumentLayout& o = old.layout;
    const std::uint64_t at = place(o.utxo_begin[first], o.utxo_end[end - 1]);
    for (std::size_t j = first; j < end; ++j) {
      doc_.layout.utxo_begin.push_back(o.utxo_begin[j] - o.utxo_begin[first] + at);
      doc_.layout.utxo_end.push_back(o.utxo_end[j] - o.utxo_begin[first] + at);
    }
  }

 private:
  void emit(std::string_view piece) {
    out_(piece);
    emitted_ += piece.size();
  }

  SplicedDocument& doc_;
  const OldDocument* old_;
  DocumentOut out_;
  std::uint64_t emitted_ = 0;
  json::Writer w_;
};

// Where an outpoint stands among the old document's entries, which the writer
// sorted: the index of the first entry not before it, and whether that entry
// is the outpoint's own. Nothing when an entry does not read as one.
struct OldPlace {
  std::size_t index = 0;
  bool found = false;
};

std::optional<OldPlace> place_among_old(const OldDocument& old, const OutPoint& outpoint) {
  const DocumentLayout& o = old.layout;
  std::size_t low = 0;
  std::size_t high = o.utxo_begin.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::optional<OutPoint> key = chain_format::utxo_entry_outpoint(old.at(o.utxo_begin[mid], o.utxo_end[mid]));
    if (!key) return std::nullopt;
    if (*key == outpoint) return OldPlace{mid, true};
    if (outpoint_text_less(*key, outpoint)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return OldPlace{low, false};
}

// The unspent outputs, placing the old entries of outputs that were already
// unspent in the old document's blocks. An output made in one of those blocks
// and still unspent is the same output the old document wrote: the state and
// the old document both hold what a replay of their blocks gives. So the old
// entries stand as they were but for those the blocks since spent (or made
// again), and the outputs made since go in among them in their order; only
// those are looked up. False when the old text does not read so.
bool write_utxos_reusing(DocumentWriter& out, const ChainState& state, const OldDocument& old) {
  const DocumentLayout& o = old.layout;
  const std::size_t count = o.utxo_begin.size();
  SortedUtxos made;
  for (const auto& [outpoint, coin] : state.utxos)
    if (coin.height >= o.blocks) made.emplace_back(&outpoint, &coin);
  std::sort(made.begin(), made.end(),
            [](const auto& a, const auto& b) { return outpoint_text_less(*a.first, *b.first); });
  std::vector<std::size_t> dropped;
  auto drop_if_old = [&](const OutPoint& outpoint) {
    const std::optional<OldPlace> place = place_among_old(old, outpoint);
    if (place && place->found) dropped.push_back(place->index);
    return place.has_value();
  };
  std::vector<std::size_t> made_at;  // the old index each made output goes before
  made_at.reserve(made.size());
  for (const auto& [outpoint, coin] : made) {
    const std::optional<OldPlace> place = place_among_old(old, *outpoint);
    if (!place) return false;
    if (place->found) dropped.push_back(place->index);
    made_at.push_back(place->index);
  }
  for (std::size_t height = o.blocks; height < state.blocks.size(); ++height) {
    const std::vector<Transaction>& txs = state.blocks[height].transactions;
    for (std::size_t t = 1; t < txs.size(); ++t)
      for (const TxIn& in : txs[t].inputs)
        if (!drop_if_old(in.previous_output)) return false;
  }
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  if (count - dropped.size() + made.size() != state.utxos.size()) return false;

  std::size_t next_made = 0;
  std::size_t next_dropped = 0;
  for (std::size_t j = 0;;) {
    for (; next_made < made.size() && made_at[next_made] <= j; ++next_made)
      out.utxo(*made[next_made].first, *made[next_made].second);
    if (j == count) break;
    if (next_dropped < dropped.size() && dropped[next_dropped] == j) {
      ++next_dropped;
      ++j;
      continue;
    }
    std::size_t end = count;
    if (next_dropped < dropped.size()) end = std::min(end, dropped[next_dropped]);
    if (next_made < made.size()) end = std::min(end, made_at[next_made]);
    if (end <= j) return false;
    // A run's first entry is checked against the writer: the layout is only
    // trusted for the text it was made with.
    const std::string_view first = old.at(o.utxo_begin[j], o.utxo_end[j]);
    const std::optional<OutPoint> key = chain_format::utxo_entry_outpoint(first);
    if (!key) return false;
    const auto coin = state.utxos.find(*key);
    if (coin == state.utxos.end() || coin->second.height >= o.blocks ||
        element_text([&](json::Writer& w) { write_utxo(w, *key, coin->second); }) != first)
      return false;
    out.old_utxos(old, j, end);
    j = end;
  }
  return true;
}

// The document of `state`; with `old`, the parts `state` keeps from it are
// placed from its text. Its bytes go to `emit` as they are made when it is
// given. Nothing when `state` does not grow from `old` (with `emit`, some of
// the bytes may have gone out by then).
std::optional<SplicedDocument> write_document(const ChainState& state, std::size_t size_hint, const OldDocument* old,
                                              DocumentOut emit = {}) {
  if (old != nullptr && (!layout_fits(*old) || !keeps_old_blocks(state, *old))) return std::nullopt;
  SplicedDocument doc;
  if (emit) {
    doc.text.reserve(kDocumentPieceBytes + kDocumentPieceBytes / 4);
  } else if (old == nullptr) {
    doc.text.reserve(size_hint + size_hint / 16);
  }
  doc.layout.utxo_begin.reserve(state.utxos.size());
  doc.layout.utxo_end.reserve(state.utxos.size());
  DocumentWriter out(doc, old, std::move(emit));
  json::Writer& w = out.writer();
  w.begin_object();
  w.key(chain_format::kNetworkMember);
  w.string(state.network);
  w.key(chain_format::kBlocksMember);
  w.begin_array();
  out.blocks(state, old);
  w.end_array();
  w.key(chain_format::kUtxosMember);
  w.begin_array();
  if (old != nullptr) {
    if (!write_utxos_reusing(out, state, *old)) return std::nullopt;
  } else {
    for (const auto& [outpoint, coin] : sorted_utxos(state)) out.utxo(*outpoint, *coin);
  }
  w.end_array();
  w.key(chain_format::kMempoolMember);
  w.begin_array();
  for (const Transaction& tx : state.mempool) write_json(w, tx);
  w.end_array();
  w.end_object();
  out.flush();
  return doc;
}

// The digests of the document going out and of the old text, the bytes they
// begin with alike hashed once: while the document repeats the old text
// (pieces placed where they stood, or written text found equal), only the
// shared digest takes them; past that, a copy of it goes on with the
// document's own.
class SharedBeginningDigests {
 public:
  explicit SharedBeginningDigests(std::string_view old) : old_(old) {}

  void update(std::string_view piece) {
    if (own_) {
      own_->update(piece);
      return;
    }
    if (piece.data() == old_.data() + shared_ && shared_ + piece.size() <= old_.size()) {
      shared_digest_.update(piece);
      shared_ += piece.size();
      return;
    }
    const std::string_view there = old_.substr(shared_, piece.size());
    const auto same =
        static_cast<std::size_t>(std::mismatch(there.begin(), there.end(), piece.begin()).first - there.begin());
    shared_digest_.update(piece.substr(0, same));
    shared_ += same;
    if (same == piece.size()) return;
    own_.emplace(shared_digest_);
    own_->update(piece.substr(same));
  }

  [[nodiscard]] FastDigest document() const { return own_ ? own_->digest() : shared_digest_.digest(); }
  [[nodiscard]] FastDigest old() const {
    FastDigestStream rest(shared_digest_);
    rest.update(old_.substr(shared_));
    return rest.digest();
  }

 private:
  std::string_view old_;
  std::size_t shared_ = 0;
  FastDigestStream shared_digest_;
  std::optional<FastDigestStream> own_;
};

using chain_store_detail::BeforePlaced;
using chain_store_detail::OldFile;
using chain_store_detail::WrittenDocument;
using chain_store_detail::WrittenParts;

// The document streamed to the temporary file of `path`. With `old`, what the
// state kept of it is copied from its text, and the write is given up (no
// file replaced, `stale` set) when the state does not grow from it as its
// layout says, or its bytes are not those its digest names.
Result<WrittenDocument> write_streamed(const StorageHold* hold, const std::string& path, const ChainState& state,
                                       const OldFile* old, const BeforePlaced* before_placed, bool& stale) {
  stale = false;
  FastDigestStream digest;
  std::optional<SharedBeginningDigests> shared;
  if (old != nullptr) shared.emplace(old->text);
  std::uint64_t size = 0;
  DocumentLayout layout;
  FastDigest document_digest{};
  const platform::WriteContents contents = [&](const platform::File& file) -> Status {
    Status written = success();
    auto put = [&](std::string_view piece) {
      if (shared) {
        shared->update(piece);
      } else {
        digest.update(piece);
      }
      size += piece.size();
      if (written.ok()) written = file.write_all(piece);
    };
    std::optional<SplicedDocument> doc;
    if (old != nullptr) {
      const OldDocument old_doc{old->text, old->layout};
      doc = write_document(state, 0, &old_doc, put);
      stale = !doc || shared->old() != old->digest;
    } else {
      doc = write_document(state, 0, nullptr, put);
    }
    if (stale) return Error("the old file is not as its layout says");
    layout = std::move(doc->layout);
    if (written.ok()) {
      document_digest = shared ? shared->document() : digest.digest();
      if (before_placed != nullptr)
        (*before_placed)(file, WrittenParts{static_cast<std::size_t>(size), document_digest, layout});
    }
    return written;
  };
  std::optional<platform::File> file;
  if (hold != nullptr) {
    file = DAX_TRY(hold->write_file_kept(path, contents));
  } else {
    file.emplace(DAX_TRY(write_file_atomic_kept(path, contents)));
  }
  return WrittenDocument{std::move(file), static_cast<std::size_t>(size), document_digest, std::move(layout)};
}

}  // namespace

std::vector<std::string_view> SplicedDocument::pieces(std::string_view old) const {
  std::vector<std::string_view> out;
  out.reserve(2 * placed.size() + 1);
  const std::string_view own = text;
  std::size_t at = 0;
  for (const Placed& p : placed) {
    if (p.at > at) out.push_back(own.substr(at, p.at - at));
    out.push_back(old.substr(p.begin, p.end - p.begin));
    at = p.at;
  }
  if (at < own.size()) out.push_back(own.substr(at));
  return out;
}

SplicedDocument document_with_layout(const ChainState& state, std::size_t size_hint) {
  return *write_document(state, size_hint, nullptr);
}

std::optional<SplicedDocument> document_reusing(const ChainState& state, std::string_view old,
                                                const DocumentLayout& old_layout) {
  const OldDocument doc{old, old_layout};
  return write_document(state, 0, &doc);
}

namespace chain_store_detail {

std::string document_text(const ChainState& state, std::size_t size_hint) {
  return std::move(document_with_layout(state, size_hint).text);
}

Result<WrittenDocument> write_document_kept(const StorageHold* hold, const std::string& path, const ChainState& state,
                                            const OldFile* old, const BeforePlaced* before_placed) {
  bool stale = false;
  if (old != nullptr) {
    Result<WrittenDocument> reused = write_streamed(hold, path, state, old, before_placed, stale);
    if (!stale) return reused;
  }
  return write_streamed(hold, path, state, nullptr, before_placed, stale);
}

}  // namespace chain_store_detail

using chain_store_detail::document_text;

std::string chain_document_text(const ChainState& state) { return document_text(state, 0); }

Status write_chain_file(const std::string& path, const ChainState& state) {
  return write_file_atomic(path, chain_document_text(state));
}

namespace {

// The document's four parts as written, before the checks of the state they
// make; the reader's error, with its position, for anything else.
Result<PersistedChainState> parse_persisted_document(std::string_view text) {
  return json::read_document<PersistedChainState>(text, read_persisted_chain);
}

}  // namespace

namespace {

ChainState state_from(std::string network, std::vector<Block> blocks, std::vector<Transaction> mempool) {
  ChainState state;
  state.network = std::move(network);
  state.blocks = std::move(blocks);
  state.mempool = std::move(mempool);
  return state;
}

// The writer's own form at the fast parser's speed; nothing when the text is
// any other or has a fault, which the exact reader then names.
std::optional<Result<ChainState>> parse_fast(std::string_view text, const NodeConfig& config) {
  auto fast = read_chain_document_fast(text);
  if (!fast) return std::nullopt;
  if (fast->network != config.network.name) return Result<ChainState>(Error("network mismatch"));
  ChainState state = state_from(std::move(fast->network), std::move(fast->blocks), std::move(fast->mempool));
  state.utxos.reserve(fast->utxos.size());
  for (auto& [outpoint, coin] : fast->utxos)
    if (!state.utxos.emplace(outpoint, std::move(coin)).second)
      return Result<ChainState>(Error("duplicate persisted UTXO"));
  return Result<ChainState>(std::move(state));
}

Result<ChainState> parse_exact(std::string_view text, const NodeConfig& config) {
  PersistedChainState doc = DAX_TRY(parse_persisted_document(text));
  if (doc.network != config.network.name) return Error("network mismatch");
  ChainState state = state_from(std::move(doc.network), std::move(doc.blocks), std::move(doc.mempool));
  state.utxos.reserve(doc.utxos.size());
  for (auto& entry : doc.utxos)
    if (!state.utxos.emplace(entry.outpoint, std::move(entry.coin)).second) return Error("duplicate persisted UTXO");
  return state;
}

}  // namespace

Result<ChainState> parse_chain_document(std::string_view text, const NodeConfig& config) {
  if (auto fast = parse_fast(text, config)) return std::move(*fast);
  return parse_exact(text, config);
}

namespace chain_store_detail {

Result<ChainState> parse_chain_file_text(std::string_view text, const NodeConfig& config) {
  // The fast parser checks every byte is UTF-8 before it gives anything, so
  // only text it refuses needs the check of its own.
  ChainLoadRoad& road = chain_store_engine().last_road;
  road.from = ChainLoadRoad::From::FastRead;
  if (auto fast = parse_fast(text, config)) return std::move(*fast);
  road.from = ChainLoadRoad::From::ExactRead;
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return parse_exact(text, config);
}

}  // namespace chain_store_detail

}  // namespace dax
