/*
 * Decides whether a statement vouches for an installer. The text is split and checked strictly by
 * parse_statement, then verify_installer_statement compares its key with the built-in one,
 * verifies the signature and last compares the file's hash, which sha256_file_hex supplies. The
 * first test that fails sets the status, and version and signer leave only with Valid.
 * check_installer_signer then turns that result into a pass or an error, so it has to run on the
 * result before the file is used.
 */
#include "updater/installer_signature.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kHashBytes = 32;

struct Statement {
  std::string sha256;
  std::string version;
  std::string signer;
  Bytes key;
  Bytes signature;
  // A view into the text given to parse_statement, not a copy, so that text must outlive the
  // Statement.
  std::string_view signed_text;
};

// The value of "name: value", or none.
std::optional<std::string_view> field(std::string_view line, std::string_view name) {
  // The separator is exactly a colon and one space: "version: 1.2" gives "1.2", while
  // "version:1.2" gives none. Further spaces stay in the value.
  if (!line.starts_with(name) || !line.substr(name.size()).starts_with(": ")) return std::nullopt;
  return line.substr(name.size() + 2);
}

std::optional<Bytes> hex_of_size(std::string_view text, std::size_t size) {
  // Two digits make a byte, so a 32-byte key needs exactly 64 characters; a wrong length is
  // refused before decoding.
  if (text.size() != size * 2) return std::nullopt;
  auto bytes = hex_decode(text);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<Statement> parse_statement(std::string_view text) {
  // A carriage return is refused anywhere; with CRLF line ends it would otherwise stay at the end
  // of a value such as the signer.
  if (!is_valid_utf8(text) || text.find('\r') != std::string_view::npos) return std::nullopt;
  // Just one final line feed is dropped. A second one leaves an empty seventh line, and the count
  // below refuses the text.
  std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = body.find('\n', start);
    lines.push_back(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Lines are read by position, so the six must come in this order with nothing added between
  // them.
  if (lines.size() != 6 || lines[0] != kStatementHeading) return std::nullopt;
  const auto sha256 = field(lines[1], "sha256");
  const auto version = field(lines[2], "version");
  const auto signer = field(lines[3], "signer");
  const auto key = field(lines[4], "key");
  const auto signature = field(lines[5], "signature");
  if (!sha256 || !version || !signer || !key || !signature) return std::nullopt;
  // The hash is checked for its form only; it stays text, lower-cased below, because it is later
  // compared with a hex string.
  if (!hex_of_size(*sha256, kHashBytes)) return std::nullopt;
  auto key_bytes = hex_of_size(*key, kKeyBytes);
  auto signature_bytes = hex_of_size(*signature, kSignatureBytes);
  if (!key_bytes || !signature_bytes) return std::nullopt;
  // The lines are views into the same buffer as the text, so the pointer difference is the offset
  // where the signature line starts. The signed part thus includes the line feed after the key.
  // Copying the lines into strings would break this.
  const std::size_t signed_length = static_cast<std::size_t>(lines[5].data() - text.data());
  return Statement{ascii_lower(*sha256),  std::string(*version),       std::string(*signer),
                   std::move(*key_bytes), std::move(*signature_bytes), text.substr(0, signed_length)};
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verifies(const Bytes& key, const Bytes& signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so no digest is named, and the message is verified in one call
  // rather than in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Success is 1 exactly; zero and negative results are both failures, so a plain truth test would
  // be wrong.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::string_view signature_status_text(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid: return "Valid";
    case SignatureStatus::NotSigned: return "NotSigned";
    case SignatureStatus::HashMismatch: return "HashMismatch";
    case SignatureStatus::UnknownKey: return "UnknownKey";
    case SignatureStatus::Invalid: return "Invalid";
  }
  return "Invalid";
}

InstallerCheck verify_installer_statement(std::optional<std::string_view> statement, std::string_view file_sha256,
                                          std::string_view public_key_hex) {
  if (!statement || trim_unicode(*statement).empty()) return {SignatureStatus::NotSigned, {}, {}};
  auto parsed = parse_statement(*statement);
  if (!parsed) return {SignatureStatus::Invalid, {}, {}};
  const auto trusted = hex_of_size(public_key_hex, kKeyBytes);
  // The statement's key only serves to tell UnknownKey from a bad signature; verification below
  // uses the built-in key.
  if (!trusted || *trusted != parsed->key) return {SignatureStatus::UnknownKey, {}, {}};
  if (!ed25519_verifies(*trusted, parsed->signature, parsed->signed_text)) return {SignatureStatus::Invalid, {}, {}};
  // Compared after the signature, so HashMismatch means a genuine statement about a different
  // file.
  if (parsed->sha256 != ascii_lower(file_sha256)) return {SignatureStatus::HashMismatch, {}, {}};
  return {SignatureStatus::Valid, std::move(parsed->version), std::move(parsed->signer)};
}

Status check_installer_signer(const InstallerCheck& check, std::string_view publisher) {
  if (check.status != SignatureStatus::Valid) {
    return Error(
        fmt::format("Downloaded installer signature is {}, expected Valid", signature_status_text(check.status)));
  }
  // An empty publisher is refused outright, since a statement with an empty signer would otherwise
  // match it.
  if (publisher.empty() || check.signer != publisher) {
    return Error(fmt::format("Downloaded installer signer mismatch: {}", check.signer));
  }
  return success();
}

Result<std::string> sha256_file_hex(const std::string& path) {
  // The file layer's errors name the path.
  const platform::File file = DAX_TRY(platform::File::open_for_reading(path));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::array<std::uint8_t, 1 << 16> buffer{};
  // Reads 65,536 bytes at a time, so memory use doesn't grow with the installer. A read of zero
  // bytes is the end of the file; a failed update leaves the loop and is reported below.
  while (ok) {
    const std::size_t n = DAX_TRY(file.read(buffer));
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buffer.data(), n) == 1;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return Error("SHA-256 failed");
  return hex_encode(ByteView(digest.data(), length));
}

}  // namespace dax::desktop
