/*
 * Runs the whole update check against a fake transport and compares the outcome, its texts and the
 * files it leaves on disk. CheckRig ties a temporary folder, a signing key, the transport and an
 * UpdateJob together; a test loads the transport through serve_release or serve_direct, changes
 * what it wants to examine, then calls run. The job shares the transport, so answers can be
 * altered between two runs of one rig. The first tests read a manifest, the next ones go by
 * response headers, and the last sends an outcome through a channel. Failure cases also check that
 * no installer or partial download is left.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_update_transport.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "updater/update_check.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

using test::kTestPublisher;
using test::sha256_hex_of;

// The update address decides the kind of check: with this one the job reads a manifest, with
// kDirectUrl it goes by the response headers. The identity keys of the two kinds look different
// for that reason.
constexpr const char* kManifestUrl = "https://updates.test/mainnet/linux-x64/manifest.json";
constexpr const char* kInstallerUrl = "https://updates.test/files/DAX-Doza-1.3.0.run";
constexpr const char* kDirectUrl = "https://updates.test/mainnet/DAX-Doza-Latest.run";
// Hashes, sizes and statements in the tests are computed from these bytes, so the text can change
// without touching any expected value.
const std::string kInstaller = "#!/bin/sh\necho new release\n";

// Joins the text without escaping, so the arguments must already be valid inside JSON strings.
// `extra` goes in just before the closing brace and must begin with a comma, as in
// `,"network":"mainnet"`.
std::string manifest_json(const std::string& version, const std::string& sha256, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","url":")" + kInstallerUrl + R"(","sha256":")" + sha256 +
         R"(","published_at":"2030-01-01T00:00:00Z")" + extra + "}";
}

// Loops over cases build a new rig each time, so an installer left by one case cannot satisfy or
// spoil the next.
struct CheckRig {
  test::TempDir dir;
  test::UpdateSigner signer;
  std::shared_ptr<test::FakeUpdateTransport> transport = std::make_shared<test::FakeUpdateTransport>();
  UpdateJob job;

  CheckRig() {
    job.update_url = kManifestUrl;
    job.running_version = "v1.2.0";
    // Nothing here creates data/updater, so a successful check has to make the folders itself. The
    // case with a file in the way relies on that.
    job.installer_path = (dir.path() / "data" / "updater" / "DAX-Doza-Latest.run").string();
    // The public half comes from the rig's own signer. A statement made by a second UpdateSigner
    // therefore ends as UnknownKey, even when its content is right.
    job.trust = {signer.public_hex(), kTestPublisher};
    // The job gets the same object, not a copy, so bodies and failures set after construction
    // still reach the check.
    job.transport = transport;
  }

  // The installer and its statement at `url`.
  void serve_installer(const std::string& url, const std::string& bytes, const std::string& statement) {
    transport->bodies[url] = bytes;
    // An empty statement adds no ".sig" entry, but it does not remove one set earlier either. The
    // cases without a statement erase the entry instead.
    if (!statement.empty()) transport->bodies[url + ".sig"] = statement;
  }
  // The manifest's version and the signed version are separate, because the check compares them
  // after the download. With both at 1.3.0 the release is newer than the running v1.2.0 and is
  // accepted.
  void serve_release(const std::string& version = "1.3.0", const std::string& statement_version = "1.3.0") {
    transport->bodies[kManifestUrl] = manifest_json(version, sha256_hex_of(kInstaller));
    serve_installer(kInstallerUrl, kInstaller, signer.statement_for(kInstaller, statement_version));
  }
  // Also switches the job to the direct address, so it must come before anything that relies on
  // update_url or on the entries for kDirectUrl.
  void serve_direct(const std::string& etag, const std::string& version) {
    job.update_url = kDirectUrl;
    // Entity tag, modification date and length, in the order in which the header check joins them
    // with "|" to form the identity key.
    transport->headers[kDirectUrl] = {etag, "Tue, 01 Jan 2030 00:00:00 GMT", std::to_string(kInstaller.size())};
    serve_installer(kDirectUrl, kInstaller, signer.statement_for(kInstaller, version));
  }

  [[nodiscard]] UpdateOutcome run() const { return run_update_check(job); }
  [[nodiscard]] std::string installer_on_disk() const { return test::slurp(job.installer_path); }
  [[nodiscard]] bool installer_exists() const { return std::filesystem::exists(job.installer_path); }
};

// The placeholder lets a test print or compare any outcome: an unexpected success shows up as a
// text mismatch instead of a bad variant access.
std::string failure_text(const UpdateOutcome& outcome) {
  const auto* failed = std::get_if<UpdateFailed>(&outcome);
  return failed ? failed->text : "(not a failure)";
}

TEST(UpdaterManifestCheck, NewerReleaseIsDownloadedVerifiedAndKept) {
  CheckRig rig;
  rig.serve_release();
  const UpdateOutcome outcome = rig.run();
  const auto* ready = std::get_if<UpdateReady>(&outcome);
  ASSERT_NE(ready, nullptr) << failure_text(outcome);
  EXPECT_EQ(ready->version, "1.3.0");
  EXPECT_EQ(ready->installer_path, rig.job.installer_path);
  // The key joins manifest values with "|", so a release published again under the same version
  // but with another hash or date gets a different key.
  EXPECT_EQ(ready->identity_key, "manifest||1.3.0|" + sha256_hex_of(kInstaller) + "|2030-01-01T00:00:00Z");
  EXPECT_EQ(ready->message, "DAX Doza 1.3.0 was verified by update manifest and is ready to install.");
  EXPECT_EQ(rig.installer_on_disk(), kInstaller);
  // The statement is kept beside the installer because the file is verified again later, when it
  // is offered once more or installed.
  EXPECT_EQ(test::slurp(rig.job.installer_path + ".sig"), rig.signer.statement_for(kInstaller, "1.3.0"));
  EXPECT_FALSE(std::filesystem::exists(rig.job.installer_path + ".part"));
  struct stat info {};
  ASSERT_EQ(::stat(rig.job.installer_path.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. What remains must be 0700: the owner can run
  // the installer and nobody else has access.
  EXPECT_EQ(info.st_mode & 0777, 0700U);
}

// Harmless variations that must still lead to UpdateReady. Only the manifest body is replaced; the
// installer and its 1.3.0 statement stay as serve_release put them. The last case shows that
// versions are matched by number, since "v1.3" agrees with the signed "1.3.0".
TEST(UpdaterManifestCheck, AcceptedShapes) {
  const std::string hash = sha256_hex_of(kInstaller);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"upper-case hash", manifest_json("1.3.0", ascii_upper(hash))},
      {"channel and network", manifest_json("1.3.0", hash, R"(,"channel":"mainnet-linux-x64","network":"mainnet")")},
      {"warning before the document", "WARNING: slow link\n" + manifest_json("1.3.0", hash)},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest_json("v1.3", hash)},
  };
  for (const auto& [name, body] : cases) {
    CheckRig rig;
    rig.serve_release();
    rig.transport->bodies[kManifestUrl] = body;
    const UpdateOutcome outcome = rig.run();
    EXPECT_TRUE(std::holds_alternative<UpdateReady>(outcome)) << name << ": " << failure_text(outcome);
  }
}

TEST(UpdaterManifestCheck, SameOrOlderReleaseIsUpToDateWithoutDownload) {
  for (const std::string version : {"1.2", "v1.2.0.0", "1.1.9", "beta"}) {
    CheckRig rig;
    rig.serve_release(version);
    const UpdateOutcome outcome = rig.run();
    const auto* none = std::get_if<UpdateNoUpdate>(&outcome);
    ASSERT_NE(none, nullptr) << version << ": " << failure_text(outcome);
    EXPECT_EQ(none->message, "Current version v1.2.0 is up to date.");
    EXPECT_EQ(none->identity_key, "manifest||" + version + "|" + sha256_hex_of(kInstaller) + "|2030-01-01T00:00:00Z");
    // The manifest alone settles the matter. A download here would cost a full transfer at each
    // check with no newer release.
    EXPECT_EQ(rig.transport->count(std::string("DOWNLOAD ") + kInstallerUrl), 0U) << version;
  }
}

// Each case spoils one thing in a release that would otherwise be accepted, so the expected text
// also shows which step refuses it. The texts are compared whole because they reach the user
// unchanged.
TEST(UpdaterManifestCheck, FailureTexts) {
  const std::string hash = sha256_hex_of(kInstaller);
  struct Case {
    std::string name;
    std::function<void(CheckRig&)> arrange;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"manifest unreachable",
       [](CheckRig& r) { r.transport->failures.emplace(kManifestUrl, Error("HTTP request failed: status 500")); },
       "HTTP request failed: status 500"},
      {"not JSON", [](CheckRig& r) { r.transport->bodies[kManifestUrl] = "<html>nope</html>"; },
       "Update server returned no JSON. body='<html>nope</html>'"},
      {"wrong member types", [](CheckRig& r) { r.transport->bodies[kManifestUrl] = R"({"version":1.3,"url":"u"})"; },
       "Update manifest is missing version"},
      {"no url", [](CheckRig& r) { r.transport->bodies[kManifestUrl] = R"({"version":"1.3.0"})"; },
       "Update manifest is missing installer URL"},
      {"channel differs in case",
       [&](CheckRig& r) {
         // The channel is compared with its case, unlike the hash, which is accepted in upper
         // case.
         r.transport->bodies[kManifestUrl] = manifest_json("1.3.0", hash, R"(,"channel":"MAINNET-linux-x64")");
       },
       "Update manifest channel mismatch: MAINNET-linux-x64, expected mainnet-linux-x64"},
      {"other network",
       [&](CheckRig& r) {
         r.transport->bodies[kManifestUrl] = manifest_json("1.3.0", hash, R"(,"network":"testnet")");
       },
       "Update manifest network mismatch: testnet, expected mainnet"},
      {"updater folder cannot be made",
       [](CheckRig& r) {
         std::filesystem::create_directories(r.dir.path() / "data");
         // The temporary stream closes at the end of the statement, so a plain file named
         // "updater" exists before the check runs. Making the folder then fails with error 20,
         // ENOTDIR.
         std::ofstream(r.dir.path() / "data" / "updater") << "a file in the way";
       },
       "could not create directory <dir>/data/updater: Not a directory (os error 20)"},
      {"download fails",
       [](CheckRig& r) { r.transport->failures.emplace(kInstallerUrl, Error("HTTP request failed: status 404")); },
       "HTTP request failed: status 404"},
      {"no hash in manifest", [](CheckRig& r) { r.transport->bodies[kManifestUrl] = manifest_json("1.3.0", ""); },
       "Downloaded installer SHA256 mismatch: got " + hash + ", expected "},
      {"other hash in manifest",
       [](CheckRig& r) { r.transport->bodies[kManifestUrl] = manifest_json("1.3.0", std::string(64, 'a')); },
       "Downloaded installer SHA256 mismatch: got " + hash + ", expected " + std::string(64, 'a')},
      {"statement names another version",
       [](CheckRig& r) { r.serve_installer(kInstallerUrl, kInstaller, r.signer.statement_for(kInstaller, "1.4.0")); },
       "Downloaded installer version mismatch: got 1.4.0, manifest says 1.3.0"},
      {"no statement", [](CheckRig& r) { r.transport->bodies.erase(std::string(kInstallerUrl) + ".sig"); },
       "Downloaded installer signature is NotSigned, expected Valid"},
      {"statement unreachable",
       [](CheckRig& r) {
         // The failure is set on the ".sig" address alone. An unreachable statement must report
         // the transport error and not pass as a missing one, which would read NotSigned.
         r.transport->failures.emplace(std::string(kInstallerUrl) + ".sig", Error("HTTP request failed: status 503"));
       },
       "HTTP request failed: status 503"},
      {"statement for another file",
       [](CheckRig& r) {
         // The signature itself is good and comes from the known key, but it covers the hash of
         // "x", so only the comparison with the downloaded bytes can refuse it.
         r.transport->bodies[std::string(kInstallerUrl) + ".sig"] = r.signer.statement_for("x", "1.3.0");
       },
       "Downloaded installer signature is HashMismatch, expected Valid"},
      {"signed by a stranger",
       [](CheckRig& r) {
         // A fresh signer has a key the job does not know, while the hash, version and publisher
         // all match.
         const test::UpdateSigner stranger;
         r.transport->bodies[std::string(kInstallerUrl) + ".sig"] = stranger.statement_for(kInstaller, "1.3.0");
       },
       "Downloaded installer signature is UnknownKey, expected Valid"},
      {"no key built in", [](CheckRig& r) { r.job.trust.public_key_hex.clear(); },
       "Downloaded installer signature is UnknownKey, expected Valid"},
      {"signer only contains the publisher",
       [](CheckRig& r) {
         // The expected publisher is contained in this longer name, so a substring test would
         // accept it. The name has to match as a whole.
         r.serve_installer(kInstallerUrl, kInstaller,
                           r.signer.statement_for(kInstaller, "1.3.0", "Not Daxium Zavo Doza"));
       },
       "Downloaded installer signer mismatch: Not Daxium Zavo Doza"},
  };
  for (const auto& c : cases) {
    CheckRig rig;
    rig.serve_release();
    // Runs after serve_release so that a case can overwrite or erase single entries of the
    // complete release.
    c.arrange(rig);
    const UpdateOutcome outcome = rig.run();
    // "<dir>" stands for the rig's own folder.
    std::string text = c.text;
    // The folder is known only once the rig exists, so the marker is filled in here; 5 is the
    // length of "<dir>".
    if (const auto at = text.find("<dir>"); at != std::string::npos) text.replace(at, 5, rig.dir.path().string());
    EXPECT_EQ(failure_text(outcome), text) << c.name;
    // Holds for the blocked folder as well: exists() reports a path below a plain file as not
    // found and does not throw.
    EXPECT_FALSE(rig.installer_exists()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(rig.job.installer_path + ".part")) << c.name;
  }
}

// A new download is verified before it replaces anything. If it were written over the old file
// first, one bad transfer would destroy an installer that was ready to use.
TEST(UpdaterManifestCheck, FailingRecheckKeepsTheVerifiedInstaller) {
  CheckRig rig;
  rig.serve_release();
  ASSERT_TRUE(std::holds_alternative<UpdateReady>(rig.run()));
  const std::string statement = test::slurp(rig.job.installer_path + ".sig");

  // The manifest still carries the old hash, so these bytes fail the hash comparison before the
  // signature is looked at.
  rig.transport->bodies[kInstallerUrl] = "truncated";
  EXPECT_TRUE(failure_text(rig.run()).starts_with("Downloaded installer SHA256 mismatch"));
  EXPECT_EQ(rig.installer_on_disk(), kInstaller);
  // Installer and statement must survive as a pair, since either one without its partner fails the
  // next verification.
  EXPECT_EQ(test::slurp(rig.job.installer_path + ".sig"), statement);
}

TEST(UpdaterHeaderCheck, NewerInstallerIsReady) {
  CheckRig rig;
  rig.serve_direct("\"r13\"", "1.3.0");
  const UpdateOutcome outcome = rig.run();
  const auto* ready = std::get_if<UpdateReady>(&outcome);
  ASSERT_NE(ready, nullptr) << failure_text(outcome);
  EXPECT_EQ(ready->version, "1.3.0");
  // The quotes belong to the entity tag and are kept in the key as the server sent them.
  EXPECT_EQ(ready->identity_key, "\"r13\"|Tue, 01 Jan 2030 00:00:00 GMT|" + std::to_string(kInstaller.size()));
  EXPECT_EQ(ready->message, "DAX Doza 1.3.0 was downloaded successfully and is ready to install.");
  EXPECT_EQ(rig.installer_on_disk(), kInstaller);
}

TEST(UpdaterHeaderCheck, UnchangedReleaseIsNotDownloadedAgain) {
  CheckRig rig;
  rig.serve_direct("\"r13\"", "1.3.0");
  // Equals the key the headers will produce, as if an earlier check had already dealt with this
  // release. No ready installer is set, so the answer is "no update" rather than a new offer.
  rig.job.last_identity_key = "\"r13\"|Tue, 01 Jan 2030 00:00:00 GMT|" + std::to_string(kInstaller.size());
  const UpdateOutcome outcome = rig.run();
  const auto* none = std::get_if<UpdateNoUpdate>(&outcome);
  ASSERT_NE(none, nullptr) << failure_text(outcome);
  EXPECT_EQ(none->identity_key, rig.job.last_identity_key);
  EXPECT_EQ(none->message, "Current version v1.2.0 is up to date.");
  EXPECT_EQ(rig.transport->count(std::string("DOWNLOAD ") + kDirectUrl), 0U);
}

// With the same key and a ready installer, the check must repeat the offer. Answering "no update"
// would withdraw a release the user has not installed yet.
TEST(UpdaterHeaderCheck, UnchangedReadyReleaseStaysOnOffer) {
  CheckRig rig;
  rig.serve_direct("\"r13\"", "1.3.0");
  const UpdateOutcome first = rig.run();
  ASSERT_TRUE(std::holds_alternative<UpdateReady>(first)) << failure_text(first);
  rig.job.last_identity_key = std::get<UpdateReady>(first).identity_key;
  rig.job.ready = ReadyRelease{"1.3.0", rig.job.installer_path};

  const UpdateOutcome again = rig.run();
  const auto* ready = std::get_if<UpdateReady>(&again);
  ASSERT_NE(ready, nullptr) << failure_text(again);
  const auto& offered = std::get<UpdateReady>(first);
  EXPECT_EQ(ready->version, offered.version);
  EXPECT_EQ(ready->installer_path, offered.installer_path);
  EXPECT_EQ(ready->identity_key, offered.identity_key);
  EXPECT_EQ(ready->message, offered.message);
  // The single download is the one from the first run; the second run used the file on disk.
  EXPECT_EQ(rig.transport->count(std::string("DOWNLOAD ") + kDirectUrl), 1U);

  // A ready file that no longer verifies is fetched again.
  std::ofstream(rig.job.installer_path, std::ios::trunc) << "changed on disk";
  // The key still matches, so only verifying the file on disk can reveal the change and cause the
  // second download.
  EXPECT_TRUE(std::holds_alternative<UpdateReady>(rig.run()));
  EXPECT_EQ(rig.transport->count(std::string("DOWNLOAD ") + kDirectUrl), 2U);
  EXPECT_EQ(rig.installer_on_disk(), kInstaller);
}

// "||0" is what joining these headers would give, so a plain comparison would find the release
// unchanged. Without a tag or a date the key counts as unknown: the installer is fetched and the
// reported key stays empty.
TEST(UpdaterHeaderCheck, LengthAloneIsNoIdentity) {
  CheckRig rig;
  rig.serve_direct("", "1.3.0");
  rig.transport->headers[kDirectUrl] = {"", "", "0"};
  rig.job.last_identity_key = "||0";
  const UpdateOutcome outcome = rig.run();
  ASSERT_TRUE(std::holds_alternative<UpdateReady>(outcome)) << failure_text(outcome);
  EXPECT_EQ(std::get<UpdateReady>(outcome).identity_key, "");
  EXPECT_EQ(rig.transport->count(std::string("DOWNLOAD ") + kDirectUrl), 1U);
}

TEST(UpdaterHeaderCheck, OutcomesBesidesReady) {
  struct Case {
    std::string name;
    std::function<void(CheckRig&)> arrange;
    std::string failure;  // empty: NoUpdate
  };
  // The loop serves nothing itself, so each case starts with serve_direct and then spoils what it
  // needs.
  const std::vector<Case> cases = {
      {"same version", [](CheckRig& r) { r.serve_direct("\"a\"", "v1.2.0"); }, ""},
      {"older version", [](CheckRig& r) { r.serve_direct("\"a\"", "1.1.0"); }, ""},
      // An installer that fails verification is a failure as in manifest
      // mode, never "up to date".
      {"no statement",
       [](CheckRig& r) {
         r.serve_direct("\"a\"", "1.3.0");
         r.transport->bodies.erase(std::string(kDirectUrl) + ".sig");
       },
       "Downloaded installer signature is NotSigned, expected Valid"},
      {"signed by a stranger",
       [](CheckRig& r) {
         r.serve_direct("\"a\"", "1.3.0");
         const test::UpdateSigner stranger;
         r.transport->bodies[std::string(kDirectUrl) + ".sig"] = stranger.statement_for(kInstaller, "1.3.0");
       },
       "Downloaded installer signature is UnknownKey, expected Valid"},
      {"statement for another file",
       [](CheckRig& r) {
         r.serve_direct("\"a\"", "1.3.0");
         r.transport->bodies[std::string(kDirectUrl) + ".sig"] = r.signer.statement_for("x", "1.3.0");
       },
       "Downloaded installer signature is HashMismatch, expected Valid"},
      {"older version signed by a stranger",
       [](CheckRig& r) {
         // An older version would normally mean "up to date", but here the version comes from a
         // statement signed with an unknown key. The signature is judged first, so such a
         // statement cannot decide the outcome.
         r.serve_direct("\"a\"", "1.1.0");
         const test::UpdateSigner stranger;
         r.transport->bodies[std::string(kDirectUrl) + ".sig"] = stranger.statement_for(kInstaller, "1.1.0");
       },
       "Downloaded installer signature is UnknownKey, expected Valid"},
      {"signer mismatch",
       [](CheckRig& r) {
         r.serve_direct("\"a\"", "1.3.0");
         r.transport->bodies[std::string(kDirectUrl) + ".sig"] = r.signer.statement_for(kInstaller, "1.3.0", "Mallory");
       },
       "Downloaded installer signer mismatch: Mallory"},
      {"headers unavailable",
       [](CheckRig& r) {
         r.serve_direct("\"a\"", "1.3.0");
         r.transport->failures.emplace(kDirectUrl, Error("HTTP request failed: only https addresses are fetched"));
       },
       "HTTP request failed: only https addresses are fetched"},
  };
  for (const auto& c : cases) {
    CheckRig rig;
    c.arrange(rig);
    const UpdateOutcome outcome = rig.run();
    if (c.failure.empty()) {
      const auto* none = std::get_if<UpdateNoUpdate>(&outcome);
      ASSERT_NE(none, nullptr) << c.name << ": " << failure_text(outcome);
      EXPECT_EQ(none->message, "Current version v1.2.0 is up to date.") << c.name;
      EXPECT_EQ(none->identity_key, "\"a\"|Tue, 01 Jan 2030 00:00:00 GMT|" + std::to_string(kInstaller.size()));
    } else {
      EXPECT_EQ(failure_text(outcome), c.failure) << c.name;
    }
    // Applies to the "no update" cases too: an installer that turns out not to be newer must not
    // remain on disk as if it were ready.
    EXPECT_FALSE(rig.installer_exists()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(rig.job.installer_path + ".part")) << c.name;
  }
}

TEST(UpdaterCheckThread, SendsOneOutcomeAndIgnoresAGoneReceiver) {
  CheckRig rig;
  rig.serve_release();
  auto [sender, receiver] = make_channel<UpdateOutcome>();
  rig.job.result = std::move(sender);
  update_check_thread(rig.job);
  // Drops the sender still held by the rig's job. While any sender lives, the channel stays open
  // and the second try_recv could not report it as disconnected.
  rig.job.result = Sender<UpdateOutcome>();
  // The thread function was called directly on this thread, so its outcome is already queued and
  // no waiting is needed.
  auto got = receiver.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateReady>(*got.value));
  EXPECT_TRUE(receiver.try_recv().disconnected());

  auto [lonely, dropped] = make_channel<UpdateOutcome>();
  { const Receiver<UpdateOutcome> gone = std::move(dropped); }
  // The receiver was destroyed at the closing brace above, so sending on this channel has to fail
  // quietly. That is the situation when the program closes during a check.
  rig.job.result = std::move(lonely);
  update_check_thread(rig.job);  // nothing to assert beyond not failing
}

}  // namespace
}  // namespace dax::desktop
