// The chain store's parts shared by its files: the document writer, the
// validated cache (an object whose state is none, held or lent) with the
// hand-over of the loaded state and the engine that owns it
// (chain_store_cache.cpp), the replay record (chain_checked_record.cpp), the
// load (chain_store_load.cpp) and the save (chain_store.cpp). Nothing outside
// src/lib/store includes this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "chain/chain_state.hpp"
#include "chain/storage.hpp"
#include "config/node_config.hpp"
#include "crypto/fast_digest.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "store/chain_document_layout.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store_probe.hpp"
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

std::uint32_t latest_block_time(const ChainState& state);

// The latest block time the future-time rule lets through now.
std::uint64_t future_time_limit(const NodeConfig& config, const Clock& clock);

// What the validated chain holds of its state, one of three:
//  - none: nothing loaded, or the state handed over came from a file gone
//    since, or was dropped;
//  - held: the state itself, handed out read-only and changed in place only
//    while nothing else holds it. Every state handed out, here or not, is
//    made mutable, so that one nothing else holds can be handed over;
//  - lent: handed over for a change and not back yet; the state out there
//    bears `mark` and had `shape`, and the rest of the cache still describes
//    the file.
struct NoState {};
struct HeldState {
  std::shared_ptr<ChainState> state;
};
struct LentState {
  std::uint64_t mark = 0;
  StateShape shape;
};
using ValidatedState = std::variant<NoState, HeldState, LentState>;

// The last state this process loaded and fully validated, with what it was
// validated from. A load of the same bytes under the same configuration gives
// the same state; only the future-time rule depends on the clock, so only it
// is checked again. Guarded by the storage lock.
class ValidatedChainCache {
 public:
  // Whether it was validated under `config`.
  [[nodiscard]] bool validated_under(const NodeConfig& config) const { return config_ == config; }
  // The state held, shared; empty unless one is held.
  [[nodiscard]] std::shared_ptr<const ChainState> shared() const;
  // Whether a state is held, and is that of the file of digest `digest`.
  [[nodiscard]] bool holds_bytes(const FastDigest& digest) const;
  // Whether `state` only adds blocks to the held chain and holds.
  [[nodiscard]] bool extended_by(const ChainState& state, const NodeConfig& config, const Clock& clock) const;
  // The future-time rule over the held state's blocks after genesis, as a
  // replay applies it; every other rule already held for these blocks.
  [[nodiscard]] Status recheck_block_times(const NodeConfig& config, const Clock& clock) const;

  // Whether the file at `path` still holds the held state's bytes under the
  // same configuration, known from its status alone.
  [[nodiscard]] bool status_vouches(const NodeConfig& config, const std::string& path) const;
  // Whether a file of `status` is the one this process wrote last, still in
  // place: its bytes are the ones written.
  [[nodiscard]] bool is_the_written_file(const platform::FileStatus& status) const;
  // Told apart for each file written (written_chain_file_mark).
  [[nodiscard]] std::uint64_t written_mark() const { return written_mark_; }

  // The held state and how an image encodes its blocks, when an image of a
  // grown file may begin with them.
  [[nodiscard]] const ChainState* known_blocks(const NodeConfig& config) const;
  [[nodiscard]] const ImageBlocks& image_blocks() const { return image_blocks_; }
  // The file about to be replaced as the writer laid it out, when it is
  // mapped and its layout is known.
  [[nodiscard]] bool knows_layout() const { return file_layout_.has_value(); }
  [[nodiscard]] std::optional<OldFile> old_file(const std::optional<platform::MappedFile>& mapped) const;

  // The file of the held bytes was read again under `stamp`, found by the
  // status a record named when `named` is given: either may vouch by now.
  void read_again(const platform::FileStamp& stamp, const std::optional<platform::FileStatus>& named);
  // The status a replay record named the bytes by: while the file has it, it
  // holds them, whatever the record says by then.
  void named_by(const platform::FileStatus& status) { named_status_ = status; }
  // The file is about to be replaced: its status vouches for nothing until a
  // later load reads it and finds its times settled.
  void file_replacing();
  // The file was replaced by another's bytes: what was handed over came from
  // a file that is gone, and its layout is unknown until remembered.
  void file_replaced();

  // Keeps `state`, validated from the bytes of digest `digest` read under
  // `stamp`. The state it replaces is let go before the new one is made, so
  // that a saver's peak is its own state and this one.
  template <class State>
  void remember(const NodeConfig& config, const FastDigest& digest, const platform::FileStamp& stamp, State&& state,
                const ImageBlocks& image_blocks = {}, std::optional<DocumentLayout> layout = std::nullopt) {
    describe(config, digest, stamp, image_blocks, std::move(layout));
    latest_block_time_ = latest_block_time(state);
    state_ = NoState{};
    state_ = HeldState{std::make_shared<ChainState>(std::forward<State>(state))};
  }
  // A saved state that extends the held one, which nothing else holds, kept
  // by copying only what differs; false when it cannot be, `layout` then left
  // as it was.
  bool remember_extension(const NodeConfig& config, const FastDigest& digest, const ChainState& state,
                          const ImageBlocks& image_blocks, DocumentLayout&& layout);
  // Records the file just written, found with `placed`, as holding the held
  // state's bytes.
  void remember_written(platform::File&& written, const platform::FileStatus& placed);

  // `held`, to be changed: moved out when nothing else may read it, the held
  // state then lent; a copy otherwise.
  ChainState hand_over(std::shared_ptr<const ChainState> held);
  // Whether `state` is the one lent, back under the configuration it was
  // validated under and changed only by consensus operations, which keep its
  // derived data in step with it.
  [[nodiscard]] bool handed_back(const NodeConfig& config, const ChainState& state) const;
  // The state lent, given back as it was: held again, when nothing was
  // loaded or saved since.
  std::shared_ptr<const ChainState> give_back_unchanged(ChainState&& state);

 private:
  void describe(const NodeConfig& config, const FastDigest& digest, const platform::FileStamp& stamp,
                const ImageBlocks& image_blocks, std::optional<DocumentLayout> layout);
  [[nodiscard]] const HeldState* held() const { return std::get_if<HeldState>(&state_); }

  NodeConfig config_;
  // The digest of the file's bytes, which stand for them: the same digest is
  // the same bytes.
  FastDigest file_digest_{};
  // Where the parts of the file lie, when it is known to hold exactly what
  // the writer makes of its state.
  std::optional<DocumentLayout> file_layout_;
  // The status of the file the bytes were read from: while it vouches, a
  // load need not read the file to know it holds the same bytes.
  platform::FileStamp file_stamp_;
  // See named_by.
  std::optional<platform::FileStatus> named_status_;
  // The file this process wrote last, kept open so that its inode is not
  // given to another file, and its status right after the write: every
  // replacement gives the name another inode, so while the name still has
  // this status it holds the bytes written, unread.
  std::optional<platform::File> written_file_;
  platform::FileStatus written_status_;
  std::uint64_t written_mark_ = 0;
  ValidatedState state_;
  // The latest time of the state's blocks after genesis (0 when none), which
  // is all the future-time rule needs of them on a hit.
  std::uint32_t latest_block_time_ = 0;
  // How an image encodes the state's blocks (a count of 0 when unknown): an
  // image of a grown file that begins so has only its new blocks decoded.
  ImageBlocks image_blocks_;
  // The mark of the last state lent.
  std::uint64_t last_mark_ = 0;
};

// The engine's process-wide state: the validated chain and the road of the
// last load. Guarded by the storage lock.
struct ChainStoreEngine {
  ValidatedChainCache validated;
  ChainLoadRoad last_road;
};

// The one engine of the process, never destroyed: freeing a long chain's
// millions of pieces at exit costs a command as much as its image write, and
// the system takes it all back.
ChainStoreEngine& chain_store_engine();

inline constexpr std::string_view kCheckedFile = "chain.checked";

// The replay record naming the file's digest and the consensus settings.
std::string checked_record(const FastDigest& chain_digest, const NodeConfig& config);
// The line a record ends with when it also names the file by its status.
std::string status_line(const platform::FileStatus& status);
// The record as kept at `path`; empty when there is none to read.
std::string read_kept_record(const std::string& path);
// The digest the kept record names under these settings, whatever file it
// was written for.
std::optional<FastDigest> digest_recorded_in(const std::string& kept, const NodeConfig& config);
// The digest of the file's bytes, when the kept record names the file with
// status `now` under these settings.
std::optional<FastDigest> digest_named_by(const std::string& kept, const platform::FileStatus& now,
                                          const NodeConfig& config);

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
