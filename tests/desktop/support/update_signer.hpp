// A publisher of the tests' own: an Ed25519 key pair made for the test, and
// the installer statements it signs.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/hash.hpp"
#include "updater/installer_signature.hpp"
#include "util/bytes.hpp"
#include "util/hex.hpp"

namespace dax::test {

inline constexpr const char* kTestPublisher = "Daxium Zavo Doza";

inline std::string sha256_hex_of(std::string_view bytes) { return hex_encode(sha256(as_bytes(bytes))); }

// Tests hand public_hex to the code under test as the key to accept, then feed it statements from
// statement_for. Calling body and sign separately allows statements whose parts disagree.
class UpdateSigner {
 public:
  UpdateSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("ed25519 key generation failed");
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    // In and out: the buffer size going in, the bytes written coming out. A raw Ed25519 public key
    // fills all 32.
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
    public_hex_ = hex_encode(ByteView(raw, length));
  }

  [[nodiscard]] const std::string& public_hex() const { return public_hex_; }

  // The unsigned lines; `key_hex` defaults to this signer's key.
  [[nodiscard]] std::string body(std::string_view sha256, std::string_view version, std::string_view signer,
                                 std::string_view key_hex = {}) const {
    // Line order and the final newline matter, because these exact bytes are what gets signed.
    // Another key_hex gives a statement that names a key other than the signing one.
    return std::string(desktop::kStatementHeading) + "\nsha256: " + std::string(sha256) +
           "\nversion: " + std::string(version) + "\nsigner: " + std::string(signer) +
           "\nkey: " + std::string(key_hex.empty() ? std::string_view(public_hex_) : key_hex) + "\n";
  }

  [[nodiscard]] std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // No digest is named because Ed25519 hashes the message itself; it also needs the whole
    // message in one call. The 64 signature bytes become 128 hex digits.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    return hex_encode(ByteView(signature, length));
  }

  // A whole signed statement for an installer's bytes.
  [[nodiscard]] std::string statement_for(std::string_view installer, std::string_view version,
                                          std::string_view signer = kTestPublisher) const {
    const std::string lines = body(sha256_hex_of(installer), version, signer);
    // The signature covers everything before its own line, including the newline that ends the key
    // line.
    return lines + "signature: " + sign(lines) + "\n";
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::string public_hex_;
};

}  // namespace dax::test
