// The chain document's parts shared by its files: the writer
// (chain_document_writer.cpp), the splice of a save from the old file's text
// (chain_document_splice.cpp), the streamed save (chain_document_save.cpp),
// the exact reader (chain_document_exact.cpp) and the read that tries the
// fast reader first (chain_document_read.cpp). Nothing outside src/lib/store
// includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "json/json_writer.hpp"
#include "store/chain_document_layout.hpp"
#include "util/error.hpp"

namespace dax::chain_document_detail {

// Sorting by outpoint text is sorting by txid bytes (fixed-length hex keeps
// byte order), then by the decimal text of the index.
bool outpoint_text_less(const OutPoint& a, const OutPoint& b);

using SortedUtxos = std::vector<std::pair<const OutPoint*, const CoinRecord*>>;

void write_utxo(json::Writer& w, const OutPoint& outpoint, const CoinRecord& coin);

// An older document of the state's chain and where its parts lie.
struct OldDocument {
  std::string_view text;
  const DocumentLayout& layout;

  [[nodiscard]] std::string_view at(std::uint64_t begin, std::uint64_t end) const {
    return text.substr(begin, end - begin);
  }
};

// Takes the document's bytes in order as they are made.
using DocumentOut = std::function<void(std::string_view)>;

// Writes the document into `doc`: without an output, its own text is kept
// whole in `doc.text` with the old ranges placed into it; with one, the text
// goes out a piece at a time, the old ranges between, and `doc.text` holds
// only what is pending.
class DocumentWriter {
 public:
  DocumentWriter(SplicedDocument& doc, const OldDocument* old, DocumentOut out);

  json::Writer& writer() { return w_; }
  // Where the next byte goes in the whole document: what went out, and what
  // is pending or kept.
  [[nodiscard]] std::uint64_t position() const { return emitted_ + doc_.text.size() + doc_.placed_bytes; }

  // Places old text as one or more array elements; gives where it starts.
  std::uint64_t place(std::uint64_t begin, std::uint64_t end);
  // Sends what is pending.
  void flush();

  void blocks(const ChainState& state, const OldDocument* old);
  void utxo(const OutPoint& outpoint, const CoinRecord& coin);
  // Old entries first to end-1, placed as one run.
  void old_utxos(const OldDocument& old, std::size_t first, std::size_t end);

 private:
  void emit(std::string_view piece);

  SplicedDocument& doc_;
  const OldDocument* old_;
  DocumentOut out_;
  std::uint64_t emitted_ = 0;
  json::Writer w_;
};

// The document of `state`; with `old`, the parts `state` keeps from it are
// placed from its text. Its bytes go to `emit` as they are made when it is
// given. Nothing when `state` does not grow from `old` (with `emit`, some of
// the bytes may have gone out by then).
std::optional<SplicedDocument> write_document(const ChainState& state, std::size_t size_hint, const OldDocument* old,
                                              DocumentOut emit = {});

// Whether every range of `old`'s layout lies in its text, in order, and the
// state's chain, validated, holds its blocks unchanged.
bool keeps_old_document(const ChainState& state, const OldDocument& old);

// The unspent outputs, placing the old entries of outputs that were already
// unspent in the old document's blocks; false when the old text does not
// read so.
bool write_utxos_reusing(DocumentWriter& out, const ChainState& state, const OldDocument& old);

// A state of the parts read, its unspent outputs still to be added.
inline ChainState state_from(std::string network, std::vector<Block> blocks, std::vector<Transaction> mempool) {
  ChainState state;
  state.network = std::move(network);
  state.blocks = std::move(blocks);
  state.mempool = std::move(mempool);
  return state;
}

// The document read by the exact reader, which words any fault and places it.
Result<ChainState> parse_exact(std::string_view text, const NodeConfig& config);

}  // namespace dax::chain_document_detail
