#include <algorithm>
#include <optional>
#include <string>

#include "chain/storage.hpp"
#include "crypto/fast_digest.hpp"
#include "platform/files.hpp"
#include "store/chain_document_internal.hpp"
#include "store/chain_store_internal.hpp"

// The streamed save: the document goes to the temporary file a piece at a
// time as the writer makes it, its size and digest taken on the way, and the
// old file's digest checked when the save splices from it.
namespace dax::chain_store_detail {
namespace {

using chain_document_detail::OldDocument;
using chain_document_detail::write_document;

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

Result<WrittenDocument> write_document_kept(const StorageHold* hold, const std::string& path, const ChainState& state,
                                            const OldFile* old, const BeforePlaced* before_placed) {
  bool stale = false;
  if (old != nullptr) {
    Result<WrittenDocument> reused = write_streamed(hold, path, state, old, before_placed, stale);
    if (!stale) return reused;
  }
  return write_streamed(hold, path, state, nullptr, before_placed, stale);
}

}  // namespace dax::chain_store_detail
