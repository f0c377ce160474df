#include "store/chain_image.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/fast_digest.hpp"
#include "util/bytes.hpp"

namespace dax {
namespace {

constexpr std::string_view kImageMagic = "dax chain image 2\n";
constexpr std::size_t kDigestSize = sizeof(FastDigest::bytes);

class ImageWriter {
 public:
  explicit ImageWriter(std::string& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void raw(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
  void bytes(const Bytes& b) {
    u64(b.size());
    raw(b.data(), b.size());
  }
  void hash(const Hash256& h) { raw(h.data(), h.size()); }

  void transaction(const Transaction& tx) {
    u32(tx.version);
    u64(tx.inputs.size());
    for (const TxIn& in : tx.inputs) {
      hash(in.previous_output.txid);
      u32(in.previous_output.vout);
      bytes(in.signature_script);
      u32(in.sequence);
    }
    u64(tx.outputs.size());
    for (const TxOut& out : tx.outputs) tx_out(out);
    u32(tx.locktime);
  }
  void tx_out(const TxOut& out) {
    u64(out.value);
    bytes(out.script_pubkey);
  }
  void block(const Block& b) {
    u32(b.header.version);
    hash(b.header.prev_block_hash);
    hash(b.header.merkle_root);
    u32(b.header.time);
    u32(b.header.bits);
    u32(b.header.nonce);
    u64(b.transactions.size());
    for (const Transaction& tx : b.transactions) transaction(tx);
  }

 private:
  void little_endian(std::uint64_t v, int size) {
    char b[8];
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i)));
    out_.append(b, static_cast<std::size_t>(size));
  }

  std::string& out_;
};

// Reads what ImageWriter wrote; any shortfall or impossible count leaves it
// failed, and every read after that gives zeros.
class ImageReader {
 public:
  explicit ImageReader(std::string_view in) : in_(in) {}
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] bool at_end() const { return at_ == in_.size(); }
  [[nodiscard]] std::size_t position() const { return at_; }
  void skip(std::size_t n) { (void)take(n); }
  // What is left to read.
  [[nodiscard]] std::string_view rest() const { return in_.substr(at_); }

  std::uint8_t u8() {
    const char* p = take(1);
    return p == nullptr ? 0 : static_cast<std::uint8_t>(*p);
  }
  std::uint32_t u32() {
    const char* p = take(4);
    std::uint32_t v = 0;
    if (p != nullptr)
      for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
    return v;
  }
  std::uint64_t u64() {
    const char* p = take(8);
    std::uint64_t v = 0;
    if (p != nullptr)
      for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
    return v;
  }
  // A count of items of at least `min_size` bytes each that fit in what is left.
  std::size_t count(std::size_t min_size) {
    const std::uint64_t n = u64();
    if (n > (in_.size() - at_) / min_size) {
      failed_ = true;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  void bytes(Bytes& out) {
    const std::size_t n = count(1);
    const char* p = take(n);
    if (p != nullptr) out.assign(p, p + n);
  }
  void hash(Hash256& out) {
    const char* p = take(out.size());
    if (p != nullptr) std::memcpy(out.data(), p, out.size());
  }
  std::string_view view(std::size_t n) {
    const char* p = take(n);
    return p == nullptr ? std::string_view() : std::string_view(p, n);
  }

  void transaction(Transaction& tx) {
    tx.version = u32();
    tx.inputs.resize(count(48));
    for (TxIn& in : tx.inputs) {
      hash(in.previous_output.txid);
      in.previous_output.vout = u32();
      bytes(in.signature_script);
      in.sequence = u32();
    }
    tx.outputs.resize(count(16));
    for (TxOut& out : tx.outputs) tx_out(out);
    tx.locktime = u32();
  }
  void tx_out(TxOut& out) {
    out.value = u64();
    bytes(out.script_pubkey);
  }
  void block(Block& b) {
    b.header.version = u32();
    hash(b.header.prev_block_hash);
    hash(b.header.merkle_root);
    b.header.time = u32();
    b.header.bits = u32();
    b.header.nonce = u32();
    b.transactions.resize(count(24));
    for (Transaction& tx : b.transactions) transaction(tx);
  }

 private:
  const char* take(std::size_t n) {
    if (failed_ || n > in_.size() - at_) {
      failed_ = true;
      return nullptr;
    }
    const char* p = in_.data() + at_;
    at_ += n;
    return p;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Smallest encodings: a transaction of no inputs or outputs, a block of no
// transactions, an unspent output with an empty script.
constexpr std::size_t kMinTransaction = 24;
constexpr std::size_t kMinBlock = 88;
constexpr std::size_t kMinUtxo = 57;

// The blocks' bytes of the body that begins at `body_at`, from `blocks_at`
// (the first block) to the end as written so far.
ImageBlocks blocks_written(std::string_view body, std::size_t blocks_at, std::size_t count) {
  const std::string_view encoded = body.substr(blocks_at);
  return ImageBlocks{count, encoded.size(), fast_digest(encoded)};
}

void write_layout(ImageWriter& w, const DocumentLayout* layout) {
  w.u8(layout != nullptr ? 1 : 0);
  if (layout == nullptr) return;
  w.u64(layout->blocks);
  w.hash(layout->tip);
  w.u64(layout->blocks_begin);
  w.u64(layout->last_block_begin);
  w.u64(layout->blocks_end);
  w.u64(layout->utxo_begin.size());
  for (std::size_t i = 0; i < layout->utxo_begin.size(); ++i) {
    w.u64(layout->utxo_begin[i]);
    w.u64(layout->utxo_end[i]);
  }
}

std::optional<DocumentLayout> read_layout(ImageReader& r) {
  if (r.u8() != 1) return std::nullopt;
  DocumentLayout layout;
  layout.blocks = r.u64();
  r.hash(layout.tip);
  layout.blocks_begin = r.u64();
  layout.last_block_begin = r.u64();
  layout.blocks_end = r.u64();
  const std::size_t utxos = r.count(16);
  layout.utxo_begin.resize(utxos);
  layout.utxo_end.resize(utxos);
  for (std::size_t i = 0; i < utxos; ++i) {
    layout.utxo_begin[i] = r.u64();
    layout.utxo_end[i] = r.u64();
  }
  return layout;
}

// The body up to the file's layout, which is all of it that the state gives.
void write_state_part(std::string& out, std::size_t body_at, const ChainState& state, ImageBlocks* blocks) {
  ImageWriter w(out);
  w.u64(state.network.size());
  w.raw(state.network.data(), state.network.size());
  w.u64(state.blocks.size());
  const std::size_t blocks_at = out.size() - body_at;
  for (const Block& b : state.blocks) w.block(b);
  if (blocks != nullptr)
    *blocks = blocks_written(std::string_view(out).substr(body_at), blocks_at, state.blocks.size());
  w.u64(state.utxos.size());
  for (const auto& [outpoint, coin] : state.utxos) {
    w.hash(outpoint.txid);
    w.u32(outpoint.vout);
    w.tx_out(coin.tx_out);
    w.u32(coin.height);
    w.u8(coin.is_coinbase ? 1 : 0);
  }
  w.u64(state.mempool.size());
  for (const Transaction& tx : state.mempool) w.transaction(tx);
}

using ImageUtxo = std::pair<OutPoint, CoinRecord>;

bool read_utxo(ImageReader& r, ImageUtxo& utxo) {
  r.hash(utxo.first.txid);
  utxo.first.vout = r.u32();
  r.tx_out(utxo.second.tx_out);
  utxo.second.height = r.u32();
  const std::uint8_t coinbase = r.u8();
  utxo.second.is_coinbase = coinbase == 1;
  return coinbase <= 1 && !r.failed();
}

// Below this many unspent outputs the helpers cost more than they spare.
constexpr std::size_t kUtxosForHelpers = std::size_t{1} << 14;
constexpr std::size_t kUtxoHelpers = 3;

// The `count` unspent outputs that `r` begins with, into `utxos` in the order
// written (which gives the map the same order as inserting them one by one).
// With many, helpers decode all but the first share into records of their
// own, which are then moved in: the map's insertions, one thread's work, are
// left alone on it.
bool read_utxos(ImageReader& r, std::size_t count, UtxoMap& utxos) {
  utxos.reserve(count);
  if (count < kUtxosForHelpers) {
    for (std::size_t i = 0; i < count; ++i) {
      ImageUtxo utxo;
      if (!read_utxo(r, utxo) || !utxos.emplace(std::move(utxo)).second) return false;
    }
    return true;
  }
  // Where each share begins, from the script sizes alone.
  constexpr std::size_t kShares = kUtxoHelpers + 1;
  const std::size_t per_share = (count + kShares - 1) / kShares;
  const std::string_view rest = r.rest();
  std::array<std::size_t, kShares + 1> starts{};
  for (std::size_t i = 0; i < count; ++i) {
    if (i % per_share == 0) starts[i / per_share] = r.position();
    r.skip(sizeof(Hash256) + 4 + 8);
    r.skip(r.count(1) + 5);
  }
  if (r.failed()) return false;
  starts[kShares] = r.position();  // every share holds some: there are many
  const std::size_t base = starts[0];
  const auto share = [&](std::size_t k) { return rest.substr(starts[k] - base, starts[k + 1] - starts[k]); };
  const auto share_count = [&](std::size_t k) {
    return std::min(count, (k + 1) * per_share) - std::min(count, k * per_share);
  };
  std::array<std::vector<ImageUtxo>, kShares> decoded;
  std::array<bool, kShares> whole{};
  std::array<std::jthread, kUtxoHelpers> helpers;
  for (std::size_t k = 1; k < kShares; ++k)
    helpers[k - 1] = std::jthread([&, k] {
      ImageReader in(share(k));
      decoded[k].resize(share_count(k));
      whole[k] = true;
      for (ImageUtxo& utxo : decoded[k])
        if (!read_utxo(in, utxo)) {
          whole[k] = false;
          return;
        }
      whole[k] = in.at_end();
    });
  ImageReader first(share(0));
  for (std::size_t i = 0; i < share_count(0); ++i) {
    ImageUtxo utxo;
    if (!read_utxo(first, utxo) || !utxos.emplace(std::move(utxo)).second) return false;
  }
  // Each share is decoded to its last byte, as the helpers check of theirs.
  if (!first.at_end()) return false;
  for (std::size_t k = 1; k < kShares; ++k) {
    helpers[k - 1].join();
    if (!whole[k]) return false;
    for (ImageUtxo& utxo : decoded[k])
      if (!utxos.emplace(std::move(utxo)).second) return false;
  }
  return true;
}

// What follows the blocks: the unspent outputs, the pool and the file's layout.
bool read_outputs_and_pool(ImageReader& r, ChainState& state, std::optional<DocumentLayout>* layout) {
  if (!read_utxos(r, r.count(kMinUtxo), state.utxos)) return false;
  state.mempool.resize(r.count(kMinTransaction));
  for (Transaction& tx : state.mempool) r.transaction(tx);
  std::optional<DocumentLayout> read = read_layout(r);
  if (r.failed() || !r.at_end()) return false;
  if (layout != nullptr) *layout = std::move(read);
  return true;
}

// The body's state, its blocks all decoded.
std::optional<ChainState> read_body(std::string_view body, ImageBlocks* blocks, std::optional<DocumentLayout>* layout) {
  ImageReader r(body);
  ChainState state;
  state.network = std::string(r.view(r.count(1)));
  state.blocks.resize(r.count(kMinBlock));
  const std::size_t blocks_at = r.position();
  for (Block& b : state.blocks) r.block(b);
  if (blocks != nullptr && !r.failed())
    *blocks = ImageBlocks{state.blocks.size(), r.position() - blocks_at,
                          fast_digest(body.substr(blocks_at, r.position() - blocks_at))};
  if (!read_outputs_and_pool(r, state, layout)) return std::nullopt;
  return state;
}

// The body's state, its first blocks copied from `known` when the body
// encodes them as `known_blocks` says. Their check and copy (in two halves)
// run beside the decoding of what follows the blocks, which touches other
// memory; a mismatch throws all of it away.
std::optional<ChainState> read_body_after(std::string_view body, const ChainState& known,
                                          const ImageBlocks& known_blocks, ImageBlocks* blocks,
                                          std::optional<DocumentLayout>* layout) {
  ImageReader r(body);
  ChainState state;
  state.network = std::string(r.view(r.count(1)));
  state.blocks.resize(r.count(kMinBlock));
  const std::size_t blocks_at = r.position();
  if (r.failed() || known.blocks.size() != known_blocks.count || state.blocks.size() < known_blocks.count ||
      known_blocks.size > body.size() - blocks_at)
    return std::nullopt;
  r.skip(known_blocks.size);
  for (std::size_t i = known_blocks.count; i < state.blocks.size() && !r.failed(); ++i) r.block(state.blocks[i]);
  if (r.failed()) return std::nullopt;
  const std::string_view encoded = body.substr(blocks_at, r.position() - blocks_at);
  const auto half = known.blocks.begin() + static_cast<std::ptrdiff_t>(known.blocks.size() / 2);
  const auto half_out = state.blocks.begin() + (half - known.blocks.begin());
  bool same_start = false;
  bool rest_read = false;
  {
    std::jthread first_half([&] {
      FastDigest start;
      const FastDigest all = fast_digest_and_prefix(encoded, known_blocks.size, start);
      same_start = start == known_blocks.digest;
      if (blocks != nullptr) *blocks = ImageBlocks{state.blocks.size(), encoded.size(), all};
      std::copy(known.blocks.begin(), half, state.blocks.begin());
    });
    std::jthread second_half([&] { std::copy(half, known.blocks.end(), half_out); });
    rest_read = read_outputs_and_pool(r, state, layout);
  }
  if (!same_start || !rest_read) return std::nullopt;
  return state;
}

}  // namespace

// The body is written in place after its header, whose size and digest are
// filled in after it: no second copy of a large image.
ChainImageDraft draft_chain_image(const ChainState& state, std::size_t key_size) {
  ChainImageDraft draft;
  std::string& out = draft.bytes;
  // Room for a chain of coinbase-only blocks, which most are.
  out.reserve(256 * (state.blocks.size() + state.utxos.size()) + key_size + 64);
  ImageWriter w(out);
  w.raw(kImageMagic.data(), kImageMagic.size());
  w.u64(key_size);
  draft.key_at = out.size();
  draft.key_size = key_size;
  out.append(key_size, '\0');
  w.u64(0);
  out.append(kDigestSize, '\0');
  draft.body_at = out.size();
  write_state_part(out, draft.body_at, state, &draft.blocks);
  return draft;
}

std::string finish_chain_image(ChainImageDraft&& draft, std::string_view key, ImageBlocks* blocks,
                               const DocumentLayout* layout) {
  std::string out = std::move(draft.bytes);
  if (key.size() != draft.key_size) return std::string();
  out.replace(draft.key_at, key.size(), key);
  ImageWriter w(out);
  write_layout(w, layout);
  const std::size_t size_at = draft.key_at + key.size();
  const std::size_t digest_at = size_at + 8;
  const std::string_view body = std::string_view(out).substr(draft.body_at);
  const FastDigest digest = fast_digest(body);
  std::string size_field;
  ImageWriter(size_field).u64(body.size());
  out.replace(size_at, size_field.size(), size_field);
  out.replace(digest_at, kDigestSize, reinterpret_cast<const char*>(digest.bytes.data()), kDigestSize);
  if (blocks != nullptr) *blocks = draft.blocks;
  return out;
}

std::string chain_image_bytes(const ChainState& state, std::string_view key, ImageBlocks* blocks,
                              const DocumentLayout* layout) {
  return finish_chain_image(draft_chain_image(state, key.size()), key, blocks, layout);
}

namespace {

// The body of a whole image keyed by `key`; nothing otherwise.
std::optional<std::string_view> checked_body(std::string_view bytes, std::string_view key) {
  ImageReader r(bytes);
  if (r.view(kImageMagic.size()) != kImageMagic) return std::nullopt;
  if (r.view(r.count(1)) != key) return std::nullopt;
  const std::size_t body_size = r.count(1);
  const std::string_view digest = r.view(kDigestSize);
  if (r.failed()) return std::nullopt;
  const std::string_view body = bytes.substr(bytes.size() - std::min(bytes.size(), body_size));
  if (body.size() != body_size || digest.data() + kDigestSize != body.data()) return std::nullopt;
  const FastDigest actual = fast_digest(body);
  if (std::memcmp(actual.bytes.data(), digest.data(), kDigestSize) != 0) return std::nullopt;
  return body;
}

}  // namespace

std::string chain_image_bytes(const ChainState& state, std::string_view key, const DocumentLayout* layout) {
  return chain_image_bytes(state, key, nullptr, layout);
}

std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key, ImageBlocks* blocks,
                                           std::optional<DocumentLayout>* layout) {
  const std::optional<std::string_view> body = checked_body(bytes, key);
  if (!body) return std::nullopt;
  return read_body(*body, blocks, layout);
}

std::optional<ChainState> read_chain_image(std::string_view bytes, std::string_view key,
                                           std::optional<DocumentLayout>& layout) {
  return read_chain_image(bytes, key, nullptr, &layout);
}

std::optional<ChainState> read_chain_image_after(std::string_view bytes, std::string_view key, const ChainState& known,
                                                 const ImageBlocks& known_blocks, ImageBlocks* blocks,
                                                 std::optional<DocumentLayout>* layout) {
  const std::optional<std::string_view> body = checked_body(bytes, key);
  if (!body) return std::nullopt;
  return read_body_after(*body, known, known_blocks, blocks, layout);
}

}  // namespace dax
