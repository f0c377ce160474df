// Fuzz entry for the files derived from "chain.json" that a load reads from
// disk. The first byte picks the door:
//   0: the rest is the body of a "chain.image", given a whole header (magic,
//      key, size, digest) so that the decoder itself is reached;
//   1: the rest is a two-byte little-endian length, a "chain.checked" of that
//      length and a "chain.image", put beside the small chain's "chain.json"
//      and loaded.
// A derived file only spares time: whatever it holds, the load gives the
// state of "chain.json".
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/fast_digest.hpp"
#include "small_chain.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "targets.hpp"
#include "util/clock.hpp"

namespace dax::fuzz {
namespace {

constexpr std::string_view kKey = kImageKey;

bool same_parts(const ChainState& a, const ChainState& b) {
  return a.network == b.network && a.blocks == b.blocks && a.utxos == b.utxos && a.mempool == b.mempool;
}

void append_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}

void image_body(std::string_view body) {
  const std::string bytes = framed_chain_image(body);
  ImageBlocks blocks;
  std::optional<DocumentLayout> layout;
  const std::optional<ChainState> read = read_chain_image(bytes, kKey, &blocks, &layout);

  // An image of the small chain, whose blocks a read after it copies.
  const ChainState& known = small_chain().state;
  static const ImageBlocks known_blocks = [&] {
    ImageBlocks b;
    (void)chain_image_bytes(known, kKey, &b);
    return b;
  }();
  const std::optional<ChainState> after = read_chain_image_after(bytes, kKey, known, known_blocks);
  if (after) require(read && same_parts(*after, *read));
  if (!read) return;
  if (read->blocks.size() >= known.blocks.size() &&
      std::equal(known.blocks.begin(), known.blocks.end(), read->blocks.begin()))
    require(after.has_value());

  // What reads writes an image that reads back alike.
  ImageBlocks rewritten_blocks;
  const std::string rewritten = chain_image_bytes(*read, kKey, &rewritten_blocks, layout ? &*layout : nullptr);
  std::optional<DocumentLayout> layout_back;
  const std::optional<ChainState> back = read_chain_image(rewritten, kKey, nullptr, &layout_back);
  require(back && same_parts(*back, *read) && layout_back == layout && rewritten_blocks == blocks);
}

void derived_files(std::string_view rest) {
  if (rest.size() < 2) return;
  const std::size_t record_size =
      static_cast<std::uint8_t>(rest[0]) | (static_cast<std::size_t>(static_cast<std::uint8_t>(rest[1])) << 8);
  rest.remove_prefix(2);
  const std::string_view record = rest.substr(0, record_size);
  const std::string_view image = rest.substr(record.size());

  const SmallChain& chain = small_chain();
  static const bool written = [&] {
    (void)write_scratch_file("chain.json", chain_document_text(chain.state));
    return true;
  }();
  (void)written;
  (void)write_scratch_file("chain.checked", record);
  (void)write_scratch_file("chain.image", image);
  // Two configurations that differ outside the consensus settings take turns,
  // so that no load is answered by the state the last one kept in memory,
  // while both keep the record's settings.
  static bool turn = false;
  turn = !turn;
  NodeConfig config = clone_node_config(chain.config);
  config.mining.duty_cycle_percent = turn ? 100 : 99;
  const FixedClock clock(static_cast<std::int64_t>(chain.config.consensus.genesis_time) + 86'400);
  Result<ChainState> loaded = load_chain_state(config, clock);
  require(loaded.ok() && same_parts(loaded.value(), chain.state));
}

}  // namespace

std::string framed_chain_image(std::string_view body) {
  std::string out = "dax chain image 2\n";
  append_u64(out, kKey.size());
  out.append(kKey);
  append_u64(out, body.size());
  const FastDigest digest = fast_digest(body);
  out.append(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size());
  out.append(body);
  return out;
}

void chain_files(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 2) {
    case 0: image_body(rest); break;
    default: derived_files(rest); break;
  }
}

}  // namespace dax::fuzz
