#include <algorithm>
#include <optional>
#include <string>

#include "chain/chain_document_format.hpp"
#include "chain/chain_json.hpp"
#include "consensus/chain_extension.hpp"
#include "store/chain_document_internal.hpp"

// The splice: a save of a state that grew from the old file's state places
// the blocks and the runs of unspent-output entries it kept from the old
// text, laid out as the old file's DocumentLayout says, and writes the rest.
namespace dax {
namespace chain_document_detail {
namespace {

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

}  // namespace

bool keeps_old_document(const ChainState& state, const OldDocument& old) {
  return layout_fits(old) && keeps_old_blocks(state, old);
}

// An output made in one of the old document's blocks and still unspent is
// the same output the old document wrote: the state and the old document
// both hold what a replay of their blocks gives. So the old entries stand as
// they were but for those the blocks since spent (or made again), and the
// outputs made since go in among them in their order; only those are looked
// up.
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

}  // namespace chain_document_detail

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

std::optional<SplicedDocument> document_reusing(const ChainState& state, std::string_view old,
                                                const DocumentLayout& old_layout) {
  const chain_document_detail::OldDocument doc{old, old_layout};
  return chain_document_detail::write_document(state, 0, &doc);
}

}  // namespace dax
