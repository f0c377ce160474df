// The chain store's parts shared by its three files: the document writer,
// the validated cache with its replay record, and the hand-over of the
// loaded state. Nothing outside src/lib/store includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chain/chain_state.hpp"
#include "chain/storage.hpp"
#include "config/node_config.hpp"
#include "store/chain_document_layout.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store_probe.hpp"
#include "crypto/fast_digest.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::chain_store_detail {

inline constexpr std::string_view kChainFile = "chain.json";

// The document, written into room for `size_hint` bytes (the size of the
// file last read or written) so that a long text is not copied as it grows.
std::string document_text(const ChainState& state, std::size_t size_hint);

// The document written to `path` as it is made, a piece at a time, never
// whole in memory (its bytes are those of document_text): the file written,
// open (none when a hold's open of it again failed), with the size and digest
// of its bytes and where its parts lie.
struct WrittenDocument {
  std::optional<platform::File> file;
  std::size_t size = 0;
  FastDigest digest{};
  DocumentLayout layout;
};
// The file being replaced, mapped, as the writer laid it out, and the digest
// its bytes had when they were read or written.
struct OldFile {
  std::string_view text;
  const DocumentLayout& layout;
  FastDigest digest;
};
// What is known of the document once its last byte is written, while the
// file written is still the temporary one.
struct WrittenParts {
  std::size_t size = 0;
  FastDigest digest{};
  const DocumentLayout& layout;
};
// Run then, on the temporary file, before it takes the document's name.
using BeforePlaced = std::function<void(const platform::File& written, const WrittenParts& parts)>;
// With `old`, the blocks and unspent outputs the state kept from it are
// copied from its text; when it does not read as its layout and digest say,
// the document is written whole after all. `before_placed` runs for the
// file that is put in place.
Result<WrittenDocument> write_document_kept(const StorageHold* hold, const std::string& path, const ChainState& state,
                                            const OldFile* old = nullptr, const BeforePlaced* before_placed = nullptr);

// The file's text read as `parse_chain_document` reads it, refused first when
// it is not UTF-8.
Result<ChainState> parse_chain_file_text(std::string_view text, const NodeConfig& config);

// What a state handed over for a change looked like, to tell one given back
// unchanged from one that was changed after all.
struct StateShape {
  std::size_t blocks = 0;
  std::size_t utxos = 0;
  std::size_t pool = 0;
  Hash256 tip{};
  friend bool operator==(const StateShape&, const StateShape&) = default;
};

// The last state this process loaded and fully validated, with what it was
// validated from. A load of the same bytes under the same configuration gives
// the same state; only the future-time rule depends on the clock, so only it is
// checked again. Guarded by the storage lock.
struct ValidatedChainCache {
  NodeConfig config;
  // The digest of the file's bytes, which stand for them: the same digest is
  // the same bytes.
  FastDigest file_digest{};
  // The size of the file last read or written, whichever state it held.
  std::size_t file_size = 0;
  // Where the parts of the file lie, when it is known to hold exactly what
  // the writer makes of its state.
  std::optional<DocumentLayout> file_layout;
  // The status of the file the bytes were read from: while it vouches, a
  // load need not read the file to know it holds the same bytes.
  platform::FileStamp file_stamp;
  // The status a replay record named the bytes by (see status_line): while
  // the file has it, it holds them, whatever the record says by then.
  std::optional<platform::FileStatus> named_status;
  // The file this process wrote last, kept open so that its inode is not
  // given to another file, and its status right after the write: every
  // replacement gives the name another inode, so while the name still has
  // this status it holds the bytes written, unread.
  std::optional<platform::File> written_file;
  platform::FileStatus written_status;
  // Told apart for each file written (written_chain_file_mark).
  std::uint64_t written_mark = 0;
  // Handed out read-only; changed in place only while nothing else holds it.
  // Every state handed out, here or not, is made mutable, so that one nothing
  // else holds can be handed over for a change.
  std::shared_ptr<ChainState> state;
  // The latest time of the state's blocks after genesis (0 when none), which
  // is all the future-time rule needs of them on a hit.
  std::uint32_t latest_block_time = 0;
  // How an image encodes the state's blocks (a count of 0 when unknown): an
  // image of a grown file that begins so has only its new blocks decoded.
  ImageBlocks image_blocks;
  // Nonzero while the state was handed over for a change and has not come
  // back: `state` is empty, the rest still describes the file, and the state
  // out there bears this mark and had this shape.
  std::uint64_t lent_mark = 0;
  StateShape lent_shape;
  std::uint64_t last_mark = 0;
};

ValidatedChainCache& validated_cache();

// The road of the last load, set as the load takes it. Guarded by the storage
// lock.
ChainLoadRoad& last_load_road();

std::uint32_t latest_block_time(const ChainState& state);

// The state it replaces is let go before the new one is made, so that a
// saver's peak is its own state and this one.
template <class State>
void remember_validated(ValidatedChainCache& cache, const NodeConfig& config, const FastDigest& digest,
                        const platform::FileStamp& stamp, State&& state, const ImageBlocks& image_blocks = {},
                        std::optional<DocumentLayout> layout = std::nullopt) {
  if (!(cache.config == config)) cache.config = clone_node_config(config);
  cache.image_blocks = image_blocks;
  cache.file_digest = digest;
  cache.file_layout = std::move(layout);
  cache.file_stamp = stamp;
  cache.named_status.reset();
  cache.written_file.reset();
  cache.latest_block_time = latest_block_time(state);
  cache.lent_mark = 0;
  cache.state.reset();
  cache.state = std::make_shared<ChainState>(std::forward<State>(state));
}

// A saved state that extends the cached one, which nothing else holds, kept
// by copying only what differs; false when it cannot be, `layout` then left
// as it was.
bool remember_extension_in_place(ValidatedChainCache& cache, const NodeConfig& config, const FastDigest& digest,
                                 const ChainState& state, const ImageBlocks& image_blocks, DocumentLayout&& layout);

// Records the file just written, found with `placed`, as holding the cached
// state's bytes.
void remember_written(ValidatedChainCache& cache, platform::File&& written, const platform::FileStatus& placed);

// Whether a file of `status` is the one this process wrote last, still in
// place: its bytes are the ones written.
bool is_the_written_file(const ValidatedChainCache& cache, const platform::FileStatus& status);

// Whether `state` only adds blocks to the cached chain and holds.
bool extends_cached_chain(const ValidatedChainCache& cache, const ChainState& state, const NodeConfig& config,
                          const Clock& clock);

inline constexpr std::string_view kCheckedFile = "chain.checked";

// The replay record naming the file's digest and the consensus settings.
std::string checked_record(const FastDigest& chain_digest, const NodeConfig& config);
// The line a record ends with when it also names the file by its status.
std::string status_line(const platform::FileStatus& status);

inline constexpr std::string_view kImageFile = "chain.image";

// Where a derived file goes, under the lock that every replacement of a file
// of the data directory takes: the caller's hold, or the lock a reader
// without one took without waiting (see load_locked), stands for it.
class DerivedFiles {
 public:
  explicit DerivedFiles(const StorageHold& /*held*/) {}
  explicit DerivedFiles(const DirectoryLock& /*held*/) {}
  // Never torn, but a crash may lose it, which costs only the time it spares.
  // Through a temporary of its own: a saver writes these while "chain.tmp"
  // is the file being saved.
  [[nodiscard]] Status write(const std::string& path, std::string_view text) const;
};

// Writes the image of `state`, the state of the file the record names, beside
// it, with the file's layout when it is known; a failure only costs a later
// load the parse. Gives how the image encodes the state's blocks.
ImageBlocks write_chain_image(const DerivedFiles& out, const std::string& data_dir, const ChainState& state,
                              const std::string& record, const DocumentLayout* layout = nullptr);

// Writes through the caller's hold when there is one, else takes the lock
// that every replacement of a data-directory file takes.
Status write_chain_text(const StorageHold* hold, const std::string& path, std::string_view text);

// The load, with the process's storage lock held by the caller.
Result<std::shared_ptr<const ChainState>> load_locked(const NodeConfig& config, const Clock& clock,
                                                      const StorageHold* hold);

}  // namespace dax::chain_store_detail
