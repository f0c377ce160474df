// The bytes of the chain document and of a chain page as their writers lay
// them out, where the fast readers rely on more than JSON.
//
// The document ("chain.json") is written indented by write_document
// (store/chain_document_writer.cpp): an object of `kNetworkMember`,
// `kBlocksMember`, `kUtxosMember` and `kMempoolMember` in that order, each
// element of the two arrays an object on lines of its own. A chain page is
// written compact by write_wire_message_json (p2p/wire/wire_message.cpp). A
// reader that finds the text otherwise gives up and the exact reader takes
// it, so a writer that strays from this loses only speed;
// tests/chain_document_format_test.cpp holds the writers to it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "chain/records.hpp"

namespace dax::chain_format {

// Whether `text` holds `word` quoted, followed by `after`.
constexpr bool quotes(std::string_view text, std::string_view word, std::string_view after = {}) {
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    if (rest.starts_with(word) && rest.substr(word.size()).starts_with('"') &&
        rest.substr(word.size() + 1).starts_with(after))
      return true;
  }
  return false;
}

// Whether `text` holds `name` as a member name: quoted, then its colon.
constexpr bool names_member(std::string_view text, std::string_view name) { return quotes(text, name, ":"); }

// The document's members, which its writer, its exact reader and its fast
// reader name alike.
inline constexpr std::string_view kNetworkMember = "network";
inline constexpr std::string_view kBlocksMember = "blocks";
inline constexpr std::string_view kUtxosMember = "utxos";
inline constexpr std::string_view kMempoolMember = "mempool";

// The blocks' array opening, after the network's name. The stretched read
// (chain/chain_document_fast.cpp) looks for it in the first
// `kBlocksOpenWithin` bytes; a longer name only sends the text to the whole
// read.
inline constexpr std::string_view kBlocksOpen = "\n  \"blocks\": [";
inline constexpr std::size_t kBlocksOpenWithin = 4096;

// How the writer ends each element of the blocks' and the unspent outputs'
// arrays: its closing brace on a line of its own, four spaces in (deeper
// objects close further in). The stretched read cuts the arrays at such an
// end followed by a comma.
inline constexpr std::string_view kElementEnd = "\n    }";

// The two arrays' closing bracket, on a line of its own, two spaces in: where
// the stretched read ends an array's last stretch.
inline constexpr std::string_view kArrayClose = "\n  ]";

// The blocks' array closing and the unspent outputs' opening, with nothing
// between: where the stretched read goes on to the outputs.
inline constexpr std::string_view kUtxosOpen = "],\n  \"utxos\": [";

// An unspent output's entry as the writer begins it: its outpoint's txid as
// `kHashHexDigits` hex digits after `kUtxoHead`, then `kUtxoVout` and the
// index in decimal, ending its line. A save that places runs of entries from
// the old file (store/chain_document_splice.cpp) finds an entry's outpoint
// so, with utxo_entry_outpoint.
inline constexpr std::string_view kUtxoHead = "{\n      \"outpoint\": {\n        \"txid\": \"";
inline constexpr std::string_view kUtxoVout = "\",\n        \"vout\": ";
inline constexpr std::size_t kHashHexDigits = 64;

// The outpoint an entry's text names (the text from its "{" on), read as
// the writer lays it out; nothing when the text is not so.
std::optional<OutPoint> utxo_entry_outpoint(std::string_view entry);

// A chain page as the wire writer gives it: `kPageHead`, the start height in
// decimal, `kPageBlocks`, the blocks' array as read_blocks_fast
// (chain/chain_document_fast.hpp) reads it, and "}". The page's fast reader,
// read_chain_page_fast (p2p/wire/wire_message.cpp), takes only that.
inline constexpr std::string_view kPageType = "chain";
inline constexpr std::string_view kPageStartHeightMember = "start_height";
inline constexpr std::string_view kPageHead = R"({"type":"chain","start_height":)";
inline constexpr std::string_view kPageBlocks = R"(,"blocks":)";

static_assert(names_member(kBlocksOpen, kBlocksMember) && names_member(kUtxosOpen, kUtxosMember));
static_assert(names_member(kPageHead, kPageStartHeightMember) && names_member(kPageBlocks, kBlocksMember));
static_assert(quotes(kPageHead, kPageType));

}  // namespace dax::chain_format
