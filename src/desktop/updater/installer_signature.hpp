// Who made an installer: the publisher signs, with Ed25519, a short statement
// that names the installer's SHA-256, its product version and the signer; the
// program trusts one public key, fixed when it is built.
//
// The statement, served as "<installer address>.sig", is UTF-8 text of six
// lines, each ending in a line feed (the last one may omit it):
//   DAX Doza installer statement v1
//   sha256: <64 hex digits>
//   version: <product version>
//   signer: <signer name>
//   key: <64 hex digits, the signing public key>
//   signature: <128 hex digits>
// The signature covers every byte before "signature: ".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace dax::desktop {

inline constexpr std::string_view kStatementHeading = "DAX Doza installer statement v1";

enum class SignatureStatus { Valid, NotSigned, HashMismatch, UnknownKey, Invalid };

// "Valid", "NotSigned", "HashMismatch", "UnknownKey", "Invalid".
std::string_view signature_status_text(SignatureStatus status);

struct InstallerCheck {
  SignatureStatus status = SignatureStatus::NotSigned;
  // From a statement that verified for this very file only; empty otherwise.
  std::string version;
  std::string signer;
};

// `statement` is none when the server has none. NotSigned for no or blank
// text; Invalid when it is malformed or its signature fails; UnknownKey when
// no valid key is built in or the statement names another; HashMismatch when
// it verifies but names another file.
InstallerCheck verify_installer_statement(std::optional<std::string_view> statement, std::string_view file_sha256,
                                          std::string_view public_key_hex);

// The signature checks every offered installer passes: "Downloaded installer
// signature is {}, expected Valid", then "Downloaded installer signer
// mismatch: {}" unless the signer is the publisher exactly.
Status check_installer_signer(const InstallerCheck& check, std::string_view publisher);

// The file's SHA-256 in lower-case hex.
Result<std::string> sha256_file_hex(const std::string& path);

}  // namespace dax::desktop
