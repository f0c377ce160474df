/*
 * Checks how a downloaded installer is accepted or refused by means of a signed statement that
 * names its hash, version, publisher and key. The first tests work on values in memory:
 * verify_installer_statement gives a status, and check_installer_signer turns that status and the
 * signer into an error text. The last test runs the whole path over real files through
 * verify_installer_on_disk, which also compares the version. UpdateSigner supplies key pairs and
 * statements, so no fixed key is stored here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "updater/installer_signature.hpp"
#include "updater/verified_installer.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

using test::kTestPublisher;
using test::sha256_hex_of;
using test::UpdateSigner;

const std::string kInstaller = "#!/bin/sh\necho installer\n";

TEST(UpdaterSignature, StatusesSayWhy) {
  const UpdateSigner signer;
  const UpdateSigner stranger;
  const std::string file_hash = sha256_hex_of(kInstaller);
  const std::string good = signer.statement_for(kInstaller, "1.3.0");
  std::string tampered = good;
  // Both texts are 14 characters long, so only the version changes while the signature line stays
  // as it was, and the signature no longer fits the text.
  tampered.replace(tampered.find("version: 1.3.0"), 14, "version: 9.9.9");
  const std::string body = signer.body(file_hash, "1.3.0", kTestPublisher);
  // 128 hex digits make 64 bytes, so this row tests a signature of full size with wrong content,
  // unlike the "short signature" row.
  const std::string zero_signature = body + "signature: " + std::string(128, '0') + "\n";
  // This statement names the stranger's key and is correctly signed with it. It is refused because
  // that key is not the expected one, which gives UnknownKey rather than Invalid.
  const std::string other_key_lines = signer.body(file_hash, "1.3.0", kTestPublisher, stranger.public_hex());
  const std::string by_stranger = other_key_lines + "signature: " + stranger.sign(other_key_lines) + "\n";
  std::string no_newline = good;
  // Drops the final line feed, the one change of layout in the table that is still accepted.
  no_newline.pop_back();
  std::string crlf = good;
  // Changes only the first line ending, which is already enough to make the statement invalid.
  crlf.replace(crlf.find('\n'), 1, "\r\n");

  struct Case {
    std::string name;
    std::optional<std::string> statement;
    std::string key;
    SignatureStatus status;
  };
  // The status separates the causes: an absent or blank statement is NotSigned, a genuine
  // statement for other bytes is HashMismatch, a missing, malformed or different key is
  // UnknownKey, and a damaged statement is Invalid. The key itself may be written in either case.
  const std::vector<Case> cases = {
      {"good", good, signer.public_hex(), SignatureStatus::Valid},
      {"good, key in upper case", good, ascii_upper(signer.public_hex()), SignatureStatus::Valid},
      {"no final line feed", no_newline, signer.public_hex(), SignatureStatus::Valid},
      {"none", std::nullopt, signer.public_hex(), SignatureStatus::NotSigned},
      {"blank", std::string(" \n"), signer.public_hex(), SignatureStatus::NotSigned},
      {"another file", signer.statement_for("other bytes", "1.3.0"), signer.public_hex(),
       SignatureStatus::HashMismatch},
      {"no key built in", good, "", SignatureStatus::UnknownKey},
      {"malformed key built in", good, "abcd", SignatureStatus::UnknownKey},
      {"signed by another key", by_stranger, signer.public_hex(), SignatureStatus::UnknownKey},
      {"changed after signing", tampered, signer.public_hex(), SignatureStatus::Invalid},
      {"zero signature", zero_signature, signer.public_hex(), SignatureStatus::Invalid},
      {"carriage returns", crlf, signer.public_hex(), SignatureStatus::Invalid},
      {"not a statement", std::string("hello"), signer.public_hex(), SignatureStatus::Invalid},
      {"extra line", good + "more: x\n", signer.public_hex(), SignatureStatus::Invalid},
      {"short signature", body + "signature: abcd\n", signer.public_hex(), SignatureStatus::Invalid},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> statement;
    // The view points into the string held by the row, which outlives the call; without a
    // statement the optional stays empty, which is different from an empty text.
    if (c.statement) statement = *c.statement;
    const InstallerCheck check = verify_installer_statement(statement, file_hash, c.key);
    EXPECT_EQ(check.status, c.status) << c.name;
    if (c.status == SignatureStatus::Valid) {
      EXPECT_EQ(check.version, "1.3.0") << c.name;
      EXPECT_EQ(check.signer, kTestPublisher) << c.name;
    } else {
      // What an unverified statement says is never believed.
      EXPECT_EQ(check.version, "") << c.name;
      EXPECT_EQ(check.signer, "") << c.name;
    }
  }
}

// These names appear word for word in the error "Downloaded installer signature is ..., expected
// Valid", so changing one changes what that error says.
TEST(UpdaterSignature, StatusTexts) {
  EXPECT_EQ(signature_status_text(SignatureStatus::Valid), "Valid");
  EXPECT_EQ(signature_status_text(SignatureStatus::NotSigned), "NotSigned");
  EXPECT_EQ(signature_status_text(SignatureStatus::HashMismatch), "HashMismatch");
  EXPECT_EQ(signature_status_text(SignatureStatus::UnknownKey), "UnknownKey");
  EXPECT_EQ(signature_status_text(SignatureStatus::Invalid), "Invalid");
}

TEST(UpdaterSignature, SignerMustBeThePublisherExactly) {
  struct Case {
    InstallerCheck check;
    std::string publisher;
    std::string error;
  };
  // The signer must equal the publisher in full and in case, so a longer name that begins with the
  // publisher is refused. An empty publisher matches nothing, not even an empty signer. The status
  // is judged first: an unsigned installer is reported as NotSigned, not as a signer mismatch.
  const std::vector<Case> cases = {
      {{SignatureStatus::Valid, "1", kTestPublisher}, kTestPublisher, ""},
      {{SignatureStatus::Valid, "1", "Daxium Zavo Doza Imitations"},
       kTestPublisher,
       "Downloaded installer signer mismatch: Daxium Zavo Doza Imitations"},
      {{SignatureStatus::Valid, "1", "daxium zavo doza"},
       kTestPublisher,
       "Downloaded installer signer mismatch: daxium zavo doza"},
      {{SignatureStatus::Valid, "1", ""}, "", "Downloaded installer signer mismatch: "},
      {{SignatureStatus::NotSigned, "", ""},
       kTestPublisher,
       "Downloaded installer signature is NotSigned, expected Valid"},
      {{SignatureStatus::HashMismatch, "", ""},
       kTestPublisher,
       "Downloaded installer signature is HashMismatch, expected Valid"},
  };
  for (const auto& c : cases) {
    const Status status = check_installer_signer(c.check, c.publisher);
    EXPECT_EQ(status.ok() ? std::string() : status.error().chain(), c.error);
  }
}

// The steps build on each other through the files in the temporary directory, so their order
// matters: no statement, a good statement, a changed installer, then the installer restored.
TEST(UpdaterSignature, FileHashAndTheInstallerOnDisk) {
  const test::TempDir dir;
  const UpdateSigner signer;
  const UpdateTrust trust{signer.public_hex(), kTestPublisher};
  const std::string big(300000, 'z');
  const std::string installer = dir.write("DAX-Doza-Latest.run", big);
  EXPECT_EQ(sha256_file_hex(installer).value(), sha256_hex_of(big));
  EXPECT_FALSE(sha256_file_hex((dir.path() / "missing").string()).ok());

  // Returns an empty string on success and the error text otherwise. On success it also checks
  // that the returned hash is that of the file's content.
  auto verify = [&](std::string_view version) {
    const Result<std::string> verified = verify_installer_on_disk(installer, version, trust);
    if (verified.ok()) {
      EXPECT_EQ(verified.value(), sha256_hex_of(big));  // the hash it verified
    }
    return verified.ok() ? std::string() : verified.error().chain();
  };
  // The installer exists but its ".sig" file has not been written yet.
  EXPECT_EQ(verify("1.3.0"), "Downloaded installer signature is NotSigned, expected Valid");
  (void)dir.write("DAX-Doza-Latest.run.sig", signer.statement_for(big, "1.3.0"));
  EXPECT_EQ(verify("1.3.0"), "");
  // Versions are compared by value, not as text: the leading "v" is dropped and the missing third
  // part counts as zero, so "v1.3" equals "1.3.0".
  EXPECT_EQ(verify("v1.3"), "");
  // The signature is good here; the refusal comes from the signed version differing from the one
  // that was offered.
  EXPECT_EQ(verify("1.4.0"), "Downloaded installer version mismatch: got 1.3.0, expected 1.4.0");
  (void)dir.write("DAX-Doza-Latest.run", big + "!");
  // One extra byte in the installer is enough, because the statement still carries the hash of the
  // old content.
  EXPECT_EQ(verify("1.3.0"), "Downloaded installer signature is HashMismatch, expected Valid");
  (void)dir.write("DAX-Doza-Latest.run", big);
  // The original bytes are back, so hash and signature fit again and the publisher is the only
  // thing left to refuse.
  EXPECT_EQ(verify_installer_on_disk(installer, "1.3.0", {signer.public_hex(), "Someone"}).error().chain(),
            "Downloaded installer signer mismatch: Daxium Zavo Doza");
}

}  // namespace
}  // namespace dax::desktop
