// Hash functions behind a tiny interface: SHA-256, SHA-256d, RIPEMD-160.
#pragma once

#include "util/bytes.hpp"

namespace dax {

Hash256 sha256(ByteView data);
// SHA-256 applied to the SHA-256 digest of `data`: block hashes, txids,
// merkle nodes, signature digests and address checksums.
Hash256 sha256d(ByteView data);
Hash160 ripemd160(ByteView data);
// RIPEMD-160 of SHA-256: the key hash of an address.
Hash160 hash160(ByteView data);

}  // namespace dax
