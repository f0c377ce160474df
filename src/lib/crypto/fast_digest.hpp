// A fast 128-bit digest of bytes (XXH3-128): it tells bytes apart that a
// process of this program wrote or read, at memory speed. Not a defence
// against a chosen collision; the consensus hashes stay SHA-256.
#pragma once

#include <array>
#include <cstdint>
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

// 32 lower-case hex digits, high half first.
std::string fast_digest_hex(const FastDigest& digest);

}  // namespace dax
