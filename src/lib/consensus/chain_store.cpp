#include "consensus/chain_store.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "chain/storage.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/chain_image.hpp"
#include "consensus/chain_store_internal.hpp"
#include "crypto/fast_digest.hpp"
#include "platform/files.hpp"

// The entry points, and the hand-over of the loaded state for a change and
// its return, saved or unchanged.
namespace dax {
namespace {

using namespace chain_store_detail;

StateShape shape_of(const ChainState& state) {
  return StateShape{state.blocks.size(), state.utxos.size(), state.mempool.size(), tip_hash(state)};
}

// `held` to be changed, with the storage lock held. A holder that may still
// read it gets its copy; otherwise it is moved out, and the loaded chain, when
// it is that, waits empty for it to come back. Nothing takes a new reference
// to a state but from the cache under this lock or from a reference of its
// own, so a count of one (two with the cache's) is safe to act on.
ChainState hand_over(ValidatedChainCache& cache, std::shared_ptr<const ChainState> held) {
  if (held == nullptr) return ChainState{};
  const bool loaded = held == cache.state;
  if (held.use_count() > (loaded ? 2 : 1)) return ChainState(*held);
  if (loaded) cache.state.reset();
  ChainState out = std::move(const_cast<ChainState&>(*held));
  held.reset();
  if (loaded) {
    cache.lent_mark = ++cache.last_mark;
    cache.lent_shape = shape_of(out);
    out.cache.set_mark(cache.lent_mark);
  }
  return out;
}

// Whether `state` is the one handed over from the loaded chain, back under
// the configuration it was validated under and changed only by consensus
// operations, which keep its derived data in step with it.
bool handed_back(const ValidatedChainCache& cache, const NodeConfig& config, const ChainState& state) {
  return cache.lent_mark != 0 && state.cache.mark() == cache.lent_mark && cache.config == config &&
         state.network == config.network.name && current_chain_cache(state, config) != nullptr;
}

std::shared_ptr<const ChainState> give_back_unchanged(ValidatedChainCache& cache, ChainState&& state) {
  if (cache.lent_mark == 0 || state.cache.mark() != cache.lent_mark || cache.state ||
      !(shape_of(state) == cache.lent_shape))
    return std::make_shared<ChainState>(std::move(state));
  cache.lent_mark = 0;
  state.cache.set_mark(0);
  cache.state = std::make_shared<ChainState>(std::move(state));
  return cache.state;
}

// How many bytes the document's pieces begin with that the old text begins
// with too: pieces placed where they stood, and written text found equal.
std::size_t shared_beginning(std::string_view old, const std::vector<std::string_view>& pieces) {
  std::size_t at = 0;
  for (std::string_view piece : pieces) {
    if (piece.data() == old.data() + at && at + piece.size() <= old.size()) {
      at += piece.size();
      continue;
    }
    const std::string_view there = old.substr(at, piece.size());
    const std::size_t same =
        static_cast<std::size_t>(std::mismatch(there.begin(), there.end(), piece.begin()).first - there.begin());
    at += same;
    if (same < piece.size()) break;
  }
  return at;
}

// The digests of the old text and of the document's pieces, the bytes they
// begin with alike hashed once.
std::pair<FastDigest, FastDigest> digests_of(std::string_view old, const std::vector<std::string_view>& pieces) {
  const std::size_t shared = shared_beginning(old, pieces);
  FastDigestStream old_digest;
  old_digest.update(old.substr(0, shared));
  FastDigestStream new_digest(old_digest);
  old_digest.update(old.substr(shared));
  std::size_t skip = shared;
  for (std::string_view piece : pieces) {
    const std::size_t skipped = std::min(skip, piece.size());
    new_digest.update(piece.substr(skipped));
    skip -= skipped;
  }
  return {old_digest.digest(), new_digest.digest()};
}

// A document to write, its pieces and its digest.
struct DocumentToWrite {
  SplicedDocument doc;
  std::optional<platform::MappedFile> old_file;  // what pieces point into
  std::vector<std::string_view> pieces;
  FastDigest digest{};
};

// The document of a state that holds as a replay finds, placing what it kept
// of the file from the file's own text when the file is known to hold what
// the writer made of the state it was loaded or saved as, and the file's bytes
// are still those (their digest says so). Nothing when it cannot be.
std::optional<DocumentToWrite> document_from_file(const ValidatedChainCache& cache, const std::string& path,
                                                  const ChainState& state) {
  if (!cache.file_layout) return std::nullopt;
  Result<platform::MappedFile> mapped = platform::MappedFile::open(path);
  if (!mapped.ok()) return std::nullopt;
  const std::string_view old = mapped.value().bytes();
  std::optional<SplicedDocument> doc = document_reusing(state, old, *cache.file_layout);
  if (!doc) return std::nullopt;
  DocumentToWrite out{std::move(*doc), std::move(mapped).value(), {}, {}};
  // Read again from where the bytes now live: a small file is held in a
  // string, which moved.
  const std::string_view bytes = out.old_file->bytes();
  out.pieces = out.doc.pieces(bytes);
  const auto [old_digest, digest] = digests_of(bytes, out.pieces);
  if (old_digest != cache.file_digest) return std::nullopt;
  out.digest = digest;
  return out;
}

DocumentToWrite whole_document(const ChainState& state, std::size_t size_hint) {
  DocumentToWrite out{document_with_layout(state, size_hint), std::nullopt, {}, {}};
  out.pieces = out.doc.pieces(std::string_view());
  out.digest = fast_digest(out.pieces);
  return out;
}

std::uint64_t size_of(const std::vector<std::string_view>& pieces) {
  std::uint64_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  return size;
}

// The save, with the process's storage lock held by the caller. The state
// kept is `owned`, moved, when given, else a copy of `state` (its object).
Result<std::shared_ptr<const ChainState>> save_locked(const NodeConfig& config, const ChainState& state,
                                                      ChainState* owned, const StorageHold* hold) {
  ValidatedChainCache& cache = validated_cache();
  // The file is replaced now, within its timestamp tick: its status vouches
  // for nothing until a later load reads it and finds its times settled.
  cache.file_stamp = platform::FileStamp();
  cache.written_file.reset();
  DAX_TRY_STATUS(create_data_directory(config.node.data_dir));
  const std::string& dir = config.node.data_dir;
  const std::string path = data_file_path(dir, kChainFile);
  const bool returned = handed_back(cache, config, state);
  // A saver that grew the chain it loaded (a node, a miner, a synchronisation)
  // reads the file back next: the state it wrote is what a fresh load of these
  // bytes gives, once it holds as a replay would find. Other processes then
  // read it without a replay.
  const bool valid =
      state.network == config.network.name && (returned || extends_cached_chain(cache, state, config, system_clock()));
  if (!valid) {
    std::string text = document_text(state, cache.file_size);
    cache.file_size = text.size();
    const std::string_view piece = text;
    (void)DAX_TRY(write_chain_text_kept(hold, path, platform::Pieces(&piece, 1)));
    cache.lent_mark = 0;
    cache.file_layout.reset();
    if (owned != nullptr) return std::shared_ptr<const ChainState>(std::make_shared<ChainState>(std::move(*owned)));
    return std::shared_ptr<const ChainState>();
  }
  std::optional<DocumentToWrite> reused = document_from_file(cache, path, state);
  DocumentToWrite doc = reused ? std::move(*reused) : whole_document(state, cache.file_size);
  cache.file_size = size_of(doc.pieces);
  const std::string record = checked_record(doc.digest, config);
  // The image is keyed by the digest, known before the write: beside a
  // document mostly copied from the old file it is made while the document
  // is written (and written after it: both go by way of one temporary file).
  // A whole text is let go before the image is made, so that a saver's peak
  // holds one of the two.
  std::string image;
  Result<platform::File> written = Error("not written");
  {
    // Owned and joined here, before the state may move.
    std::optional<std::thread> image_maker;
    if (reused) image_maker.emplace([&] { image = chain_image_bytes(state, record, &doc.doc.layout); });
    written = write_chain_text_kept(hold, path, doc.pieces);
    if (image_maker) image_maker->join();
  }
  if (!written.ok()) return std::move(written).error();
  // Whatever was handed over came from a file that is gone now.
  cache.lent_mark = 0;
  doc.pieces.clear();
  std::string().swap(doc.doc.text);
  {
    // The old file's mapping holds the last reference to the file just
    // replaced: letting it go frees all its pages and blocks, which on a long
    // chain takes as long as a write, so a worker does it beside the derived
    // files. Owned and joined here.
    std::optional<std::thread> old_file_release;
    if (doc.old_file) old_file_release.emplace([&old = doc.old_file] { old.reset(); });
    (void)write_derived_text(hold, data_file_path(dir, kCheckedFile), record);
    if (reused) {
      (void)write_derived_text(hold, data_file_path(dir, kImageFile), image);
      std::string().swap(image);
    } else {
      write_chain_image(hold, dir, state, record, &doc.doc.layout);
    }
    if (old_file_release) old_file_release->join();
  }
  if (owned != nullptr) {
    owned->cache.set_mark(0);
    remember_validated(cache, config, doc.digest, platform::FileStamp(), std::move(*owned), std::move(doc.doc.layout));
  } else if (!remember_extension_in_place(cache, config, doc.digest, state, doc.doc.layout)) {
    // The cached blocks are a prefix of the saved ones: the extension was just verified.
    remember_validated(cache, config, doc.digest, platform::FileStamp(), state, std::move(doc.doc.layout));
  }
  remember_written(cache, std::move(written).value());
  return std::shared_ptr<const ChainState>(cache.state);
}

}  // namespace

using chain_store_detail::kChainFile;
using chain_store_detail::load_locked;
using chain_store_detail::validated_cache;

std::string chain_file_path(const NodeConfig& config) { return data_file_path(config.node.data_dir, kChainFile); }

Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const NodeConfig& config, const Clock& clock) {
  const StorageLock guard;
  return load_locked(config, clock, nullptr).as_own_fault();
}

Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const StorageHold& hold, const NodeConfig& config,
                                                                  const Clock& clock) {
  hold.check_covers(config.node.data_dir);
  return load_locked(config, clock, &hold).as_own_fault();
}

Result<ChainState> load_chain_state(const NodeConfig& config, const Clock& clock) {
  std::shared_ptr<const ChainState> shared = DAX_TRY(load_chain_state_shared(config, clock));
  return ChainState(*shared);
}

Result<ChainState> load_chain_state(const StorageHold& hold, const NodeConfig& config, const Clock& clock) {
  std::shared_ptr<const ChainState> shared = DAX_TRY(load_chain_state_shared(hold, config, clock));
  return hand_over(validated_cache(), std::move(shared));
}

ChainState take_chain_state(const StorageHold& hold, std::shared_ptr<const ChainState> held) {
  (void)hold;
  return hand_over(validated_cache(), std::move(held));
}

std::shared_ptr<const ChainState> return_unchanged_chain_state(const StorageHold& hold, ChainState&& state) {
  (void)hold;
  return give_back_unchanged(validated_cache(), std::move(state));
}

Status save_chain_state(const NodeConfig& config, const ChainState& state) {
  const StorageLock guard;
  Result<std::shared_ptr<const ChainState>> saved = save_locked(config, state, nullptr, nullptr);
  if (!saved.ok()) return std::move(saved).error().as_own_fault();
  return success();
}

Status save_chain_state(const StorageHold& hold, const NodeConfig& config, const ChainState& state) {
  hold.check_covers(config.node.data_dir);
  Result<std::shared_ptr<const ChainState>> saved = save_locked(config, state, nullptr, &hold);
  if (!saved.ok()) return std::move(saved).error().as_own_fault();
  return success();
}

Result<std::shared_ptr<const ChainState>> save_chain_state(const StorageHold& hold, const NodeConfig& config,
                                                           ChainState&& state) {
  hold.check_covers(config.node.data_dir);
  return save_locked(config, state, &state, &hold).as_own_fault();
}

Result<StorageHold> hold_chain_file(const NodeConfig& config, const Clock& clock) {
  (void)load_chain_state_shared(config, clock);
  return StorageHold::acquire(config.node.data_dir);
}

}  // namespace dax
