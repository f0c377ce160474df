/*
 * Writes a chain state as indented JSON, in the order network, blocks, unspent outputs, pool, and
 * records in the layout where the blocks and each unspent entry lie. The text stays in memory or,
 * given a sink, leaves in pieces as it grows. Given an old document that the state extends, its
 * blocks and runs of entries are placed as byte ranges and only the rest is encoded. A later
 * splice relies on the recorded offsets, so each is taken right at the edge of its value.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "chain/chain_document_format.hpp"
#include "chain/chain_json.hpp"
#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "store/chain_document_internal.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_internal.hpp"

// The chain document's writer: every byte of "chain.json", written whole or
// around the ranges a splice places from the old file.
namespace dax {
namespace chain_document_detail {
namespace {

// What goes to the file at a time: large enough that the writes are few,
// small beside any chain worth streaming.
constexpr std::size_t kDocumentPieceBytes = 1 << 20;

// The unspent outputs in the order the document writes them.
SortedUtxos sorted_utxos(const ChainState& state) {
  SortedUtxos utxos;
  // The entries are pointers into the state's map, so the map must stay unchanged while they are
  // in use.
  utxos.reserve(state.utxos.size());
  for (const auto& [outpoint, coin] : state.utxos) utxos.emplace_back(&outpoint, &coin);
  std::sort(utxos.begin(), utxos.end(),
            [](const auto& a, const auto& b) { return outpoint_text_less(*a.first, *b.first); });
  return utxos;
}

}  // namespace

// Output numbers compare as decimal text, so 10 comes before 9. The splice's binary search over
// old entries relies on this same order.
bool outpoint_text_less(const OutPoint& a, const OutPoint& b) {
  if (a.txid != b.txid) return a.txid < b.txid;
  if (a.vout == b.vout) return false;
  return std::to_string(a.vout) < std::to_string(b.vout);
}

// The splice also compares this text with an old entry, so a change of form here makes it refuse
// older documents.
void write_utxo(json::Writer& w, const OutPoint& outpoint, const CoinRecord& coin) {
  w.begin_object();
  w.key("outpoint");
  write_json(w, outpoint);
  w.key("coin");
  write_json(w, coin);
  w.end_object();
}

DocumentWriter::DocumentWriter(SplicedDocument& doc, const OldDocument* old, DocumentOut out)
    : doc_(doc), old_(old), out_(std::move(out)), w_(doc.text, json::Layout::Indented) {
  if (out_) {
    // The callback holds this object's address, so the writer must stay where it was built.
    w_.spill_past(kDocumentPieceBytes, [this](std::string_view piece) { emit(piece); });
  }
}

std::uint64_t DocumentWriter::place(std::uint64_t begin, std::uint64_t end) {
  w_.begin_value();
  // Taken after begin_value, so that whatever it writes before the value is not counted as part of
  // the range.
  const std::uint64_t at = position();
  if (out_) {
    // The writer's own pending text precedes the placed range and must reach the sink first.
    flush();
    emit(old_->at(begin, end));
  } else {
    // With 40 bytes of own text, old range 100 to 160 is noted as going in at 40, and placed_bytes
    // grows by 60.
    doc_.placed.push_back(SplicedDocument::Placed{doc_.text.size(), begin, end});
    doc_.placed_bytes += end - begin;
  }
  w_.end_placed_value();
  return at;
}

void DocumentWriter::flush() {
  if (!out_ || doc_.text.empty()) return;
  emit(doc_.text);
  doc_.text.clear();
}

void DocumentWriter::blocks(const ChainState& state, const OldDocument* old) {
  DocumentLayout& l = doc_.layout;
  std::size_t first = 0;
  l.blocks_begin = position();
  if (old != nullptr) {
    const DocumentLayout& o = old->layout;
    l.blocks_begin = place(o.blocks_begin, o.blocks_end);
    // Moved by the same distance as the blocks: old offsets 50 and 400, placed at 60, give 410. It
    // stands if no newer block follows.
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

void DocumentWriter::utxo(const OutPoint& outpoint, const CoinRecord& coin) {
  w_.begin_value();
  doc_.layout.utxo_begin.push_back(position());
  write_utxo(w_, outpoint, coin);
  doc_.layout.utxo_end.push_back(position());
}

void DocumentWriter::old_utxos(const OldDocument& old, std::size_t first, std::size_t end) {
  const DocumentLayout& o = old.layout;
  // Needs first < end. The text between entries comes along, so one shift fits all: begins 500 and
  // 620 placed at 700 become 700 and 820.
  const std::uint64_t at = place(o.utxo_begin[first], o.utxo_end[end - 1]);
  for (std::size_t j = first; j < end; ++j) {
    doc_.layout.utxo_begin.push_back(o.utxo_begin[j] - o.utxo_begin[first] + at);
    doc_.layout.utxo_end.push_back(o.utxo_end[j] - o.utxo_begin[first] + at);
  }
}

void DocumentWriter::emit(std::string_view piece) {
  out_(piece);
  emitted_ += piece.size();
}

// Gives nothing only when an old document cannot be reused. With a sink, some bytes may already
// have gone out by then, so the caller must discard them.
std::optional<SplicedDocument> write_document(const ChainState& state, std::size_t size_hint, const OldDocument* old,
                                              DocumentOut emit) {
  if (old != nullptr && !keeps_old_document(state, *old)) return std::nullopt;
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
  // Sends the tail still held in memory; without a sink it does nothing and the text stays in the
  // result.
  out.flush();
  return doc;
}

}  // namespace chain_document_detail

SplicedDocument document_with_layout(const ChainState& state, std::size_t size_hint) {
  // Without an old document neither empty return can be reached, so the result is there to
  // dereference.
  return *chain_document_detail::write_document(state, size_hint, nullptr);
}

namespace chain_store_detail {

std::string document_text(const ChainState& state, std::size_t size_hint) {
  return std::move(document_with_layout(state, size_hint).text);
}

}  // namespace chain_store_detail

std::string chain_document_text(const ChainState& state) { return chain_store_detail::document_text(state, 0); }

Status write_chain_file(const std::string& path, const ChainState& state) {
  return write_file_atomic(path, chain_document_text(state));
}

}  // namespace dax
