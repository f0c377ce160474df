// A fast 128-bit digest of bytes (XXH3-128): it tells bytes apart that a
// process of this program wrote or read, at memory speed. Not a defence
// against a chosen collision; the consensus hashes stay SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dax {

struct FastDigest {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const FastDigest&, const FastDigest&) = default;
};

FastDigest fast_digest(std::string_view data);

// The digest of bytes given piece by piece: the same as fast_digest of
// their concatenation, without holding it whole.
class FastDigester {
 public:
  FastDigester();
  ~FastDigester();
  FastDigester(const FastDigester&) = delete;
  FastDigester& operator=(const FastDigester&) = delete;

  void update(std::string_view data);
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
