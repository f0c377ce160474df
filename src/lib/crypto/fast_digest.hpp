// A fast 128-bit digest of bytes (XXH3-128): it tells bytes apart that a
// process of this program wrote or read, at memory speed. Not a defence
// against a chosen collision; the consensus hashes stay SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace dax {

struct FastDigest {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const FastDigest&, const FastDigest&) = default;
};

FastDigest fast_digest(std::string_view data);
// The digest of the pieces' bytes one after another, as of one text.
FastDigest fast_digest(std::span<const std::string_view> pieces);

// The digest of bytes given a piece at a time. A copy goes on from the bytes
// taken so far, so that texts that begin alike hash their beginning once.
class FastDigestStream {
 public:
  FastDigestStream();
  FastDigestStream(const FastDigestStream& other);
  FastDigestStream& operator=(const FastDigestStream&) = delete;
  ~FastDigestStream();

  void update(std::string_view bytes);
  [[nodiscard]] FastDigest digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `data` and, in one pass, that of its first `prefix_size`
// bytes (at most all of them).
FastDigest fast_digest_and_prefix(std::string_view data, std::size_t prefix_size, FastDigest& prefix_digest);

// 32 lower-case hex digits, high half first.
std::string fast_digest_hex(const FastDigest& digest);

}  // namespace dax
