// ctest-labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "updater/curl_transport.hpp"
#include "updater/update_check.hpp"
#include "updater/verified_installer.hpp"

namespace dax::desktop {
namespace {

using test::TestRoute;

// The order of the members matters: the server keeps its files in `dir`, and the transport's
// options read the server's certificate file. Moving `transport` above `server` would use a server
// not yet constructed.
struct CurlRig {
  test::TempDir dir;
  test::HttpsTestServer server{dir.path()};
  CurlTransport transport{options()};

  [[nodiscard]] CurlTransportOptions options() const {
    CurlTransportOptions o;
    // Makes the transport accept the test server's own certificate, which the default certificates
    // do not cover.
    o.ca_file = server.ca_file();
    o.connect_timeout = std::chrono::seconds(5);
    o.low_speed_bytes = 1;
    // A transfer slower than 1 byte per second for one second is given up, so the stalling routes
    // end in about a second instead of hanging the test.
    o.low_speed_time = std::chrono::seconds(1);
    return o;
  }
  void serve(const std::string& path, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    server.route(path, TestRoute{200, std::move(headers), std::move(body), TestRoute::Mode::Whole, 0});
  }
  // `to` may be a path on the same server or a full address; the test that redirects to plain http
  // uses the latter.
  void redirect(const std::string& from, const std::string& to) {
    server.route(from, TestRoute{302, {{"Location", to}}, "", TestRoute::Mode::Whole, 0});
  }
};

// Success becomes a fixed text, so a comparison with an expected error fails readably instead of
// reading an error that is not there.
std::string error_of(const Status& status) { return status.ok() ? "(success)" : status.error().chain(); }
template <typename T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? "(success)" : result.error().chain();
}

// The header names are sent in odd case on purpose, since HTTP header names ignore case and both
// must still be found.
TEST(UpdaterCurl, FetchesTextHeadersAndFiles) {
  CurlRig rig;
  rig.serve("/manifest.json", R"({"version":"1.3.0"})");
  rig.serve("/DAX-Doza-Latest.run", std::string(200000, 'i'),
            {{"etag", "\"v13\""}, {"LAST-MODIFIED", "Tue, 01 Jan 2030 00:00:00 GMT"}});

  auto text = rig.transport.get_text(rig.server.url("/manifest.json"), 1024);
  ASSERT_TRUE(text.ok()) << error_of(text);
  EXPECT_EQ(text.value(), R"({"version":"1.3.0"})");

  auto headers = rig.transport.head(rig.server.url("/DAX-Doza-Latest.run"));
  ASSERT_TRUE(headers.ok()) << error_of(headers);
  EXPECT_EQ(headers.value(), (ReleaseHeaders{"\"v13\"", "Tue, 01 Jan 2030 00:00:00 GMT", "200000"}));

  const std::string path = (rig.dir.path() / "download").string();
  // The limit of 1 << 20 is 1048576 bytes, well above the 200000 served, so the size check does
  // not interfere here.
  ASSERT_TRUE(rig.transport.download(rig.server.url("/DAX-Doza-Latest.run"), path, 1 << 20).ok());
  EXPECT_EQ(test::slurp(path), std::string(200000, 'i'));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The transport stores the file readable and writable for the owner but not executable. The
  // update check sets 0700 on the installer it keeps.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // The list also shows that head asks with HEAD and so does not fetch the 200000 bytes a second
  // time.
  EXPECT_EQ(rig.server.requests(),
            (std::vector<std::string>{"GET /manifest.json", "HEAD /DAX-Doza-Latest.run", "GET /DAX-Doza-Latest.run"}));
}

// The redirect carries an entity tag of its own. If headers from both responses were merged,
// "redirect" would appear as the release's tag and give it a wrong identity.
TEST(UpdaterCurl, HeadersOfTheFinalResponseAfterRedirects) {
  CurlRig rig;
  rig.server.route("/old",
                   TestRoute{302, {{"Location", "/new"}, {"ETag", "\"redirect\""}}, "", TestRoute::Mode::Whole, 0});
  rig.serve("/new", "x");
  auto headers = rig.transport.head(rig.server.url("/old"));
  ASSERT_TRUE(headers.ok()) << error_of(headers);
  EXPECT_EQ(headers.value(), (ReleaseHeaders{"", "", "1"}));
}

TEST(UpdaterCurl, RedirectsAreFollowedUpToFive) {
  CurlRig rig;
  // Builds the chain /hop0 to /hop6. Starting at /hop1 takes five redirects (1 to 2, up to 5 to 6)
  // and arrives; starting at /hop0 takes six and is refused.
  for (int i = 0; i < 6; ++i) rig.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
  rig.serve("/hop6", "arrived");
  auto five = rig.transport.get_text(rig.server.url("/hop1"), 1024);
  EXPECT_EQ(five.ok() ? five.value() : error_of(five), "arrived");
  auto six = rig.transport.get_text(rig.server.url("/hop0"), 1024);
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error().chain(), "HTTP request failed: Maximum (5) redirects followed");
}

TEST(UpdaterCurl, OnlyHttpsIsFetched) {
  CurlRig rig;
  test::CountingListener plain;
  const std::string http = "http://127.0.0.1:" + std::to_string(plain.port()) + "/manifest.json";
  EXPECT_EQ(error_of(rig.transport.get_text(http, 1024)), "HTTP request failed: only https addresses are fetched");
  EXPECT_EQ(error_of(rig.transport.head(http)), "HTTP request failed: only https addresses are fetched");
  EXPECT_EQ(error_of(rig.transport.download(http, (rig.dir.path() / "f").string(), 10)),
            "HTTP request failed: only https addresses are fetched");
  // The listener counts connections, so zero proves that the address was refused before any
  // contact, not after a failed exchange.
  EXPECT_EQ(plain.connections(), 0U);

  // The first address is https, so a check of the caller's address alone would let this through.
  // The rule must hold for each redirect target as well.
  rig.redirect("/to-http", http);
  EXPECT_EQ(error_of(rig.transport.get_text(rig.server.url("/to-http"), 1024)),
            "HTTP request failed: only https addresses are fetched");
  EXPECT_EQ(plain.connections(), 0U);
}

TEST(UpdaterCurl, ServerFailures) {
  CurlRig rig;
  rig.server.route("/stall", TestRoute{200, {}, "{", TestRoute::Mode::Stall, 1000});
  // Declares 5000 bytes, sends the 9 of "only part" and closes. The missing rest must make the
  // download fail rather than pass as a short file.
  rig.server.route("/truncated", TestRoute{200, {}, "only part", TestRoute::Mode::Truncate, 5000});
  rig.server.route("/huge.json", TestRoute{200, {}, std::string(65536, ' '), TestRoute::Mode::Endless, 50u << 20});

  auto missing = rig.transport.get_text(rig.server.url("/nothing"), 1024);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "HTTP request failed: status 404");
  // The error kind lets a caller tell a missing file from other failures without reading the text.
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);

  auto stalled = rig.transport.get_text(rig.server.url("/stall"), 1 << 20);
  ASSERT_FALSE(stalled.ok());
  // Only the start is compared, because libcurl adds the measured figures to the message.
  EXPECT_TRUE(stalled.error().chain().starts_with("HTTP request failed: Operation too slow")) << error_of(stalled);
  EXPECT_EQ(stalled.error().kind(), ErrorKind::TimedOut);

  const std::string path = (rig.dir.path() / "partial").string();
  EXPECT_TRUE(error_of(rig.transport.download(rig.server.url("/truncated"), path, 1 << 20))
                  .starts_with("HTTP request failed: transfer closed with"));

  // The limit comes from the caller: the same route is refused at 1048576 bytes as a manifest and
  // at 100000 as a download.
  EXPECT_EQ(error_of(rig.transport.get_text(rig.server.url("/huge.json"), kManifestLimit)),
            "HTTP request failed: response larger than 1048576 bytes");
  EXPECT_EQ(error_of(rig.transport.download(rig.server.url("/huge.json"), path, 100000)),
            "HTTP request failed: response larger than 100000 bytes");
}

TEST(UpdaterCurl, DeclaredLengthAboveTheLimitIsRefusedBeforeTheBody) {
  CurlRig rig;
  // 1.5 GB declared, one byte sent, then silence: only the header can refuse it at once.
  rig.server.route("/huge.run", TestRoute{200, {}, "x", TestRoute::Mode::Stall, 1536ULL << 20});
  const std::string path = (rig.dir.path() / "huge.part").string();
  // 1536 << 20 is 1610612736 bytes, above the installer limit of 1073741824. If the transport
  // waited for the body instead, the stall would produce "Operation too slow".
  EXPECT_EQ(error_of(rig.transport.download(rig.server.url("/huge.run"), path, kInstallerLimit)),
            "HTTP request failed: response larger than 1073741824 bytes");
  // The file exists but is empty, so the target was opened and the one byte sent never reached it.
  // Removing it is left to the caller.
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
  EXPECT_EQ(error_of(rig.transport.get_text(rig.server.url("/huge.run"), kManifestLimit)),
            "HTTP request failed: response larger than 1048576 bytes");
}

TEST(UpdaterCurl, CertificatesAreVerified) {
  CurlRig rig;
  rig.serve("/manifest.json", "{}");
  // Built without the test server's certificate file. The connection must fail during the TLS
  // handshake, which is why the server sees no request at all.
  CurlTransport untrusting;
  auto result = untrusting.get_text(rig.server.url("/manifest.json"), 1024);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().chain().starts_with("HTTP request failed: ")) << error_of(result);
  EXPECT_TRUE(rig.server.requests().empty());
}

// Joins the real transport and the whole check, which the other tests cover separately. One job
// runs three times: a good release, an oversized manifest, and a stalled direct download.
TEST(UpdaterCurl, WholeCheckOverHttps) {
  CurlRig rig;
  const test::UpdateSigner signer;
  const std::string installer = "#!/bin/sh\necho 1.3.0\n";
  rig.serve("/mainnet/linux-x64/manifest.json",
            R"({"version":"1.3.0","url":")" + rig.server.url("/files/DAX-Doza-1.3.0.run") + R"(","sha256":")" +
                test::sha256_hex_of(installer) + R"(","channel":"mainnet-linux-x64","network":"mainnet"})");
  rig.redirect("/files/DAX-Doza-1.3.0.run", "/cdn/DAX-Doza-1.3.0.run");
  rig.serve("/cdn/DAX-Doza-1.3.0.run", installer);
  // The statement is served beside the address named in the manifest, not beside the redirect
  // target. The check adds ".sig" to the original address, so a statement only under /cdn would
  // not be found.
  rig.serve("/files/DAX-Doza-1.3.0.run.sig", signer.statement_for(installer, "1.3.0"));

  UpdateJob job;
  job.update_url = rig.server.url("/mainnet/linux-x64/manifest.json");
  job.running_version = "v1.2.0";
  job.installer_path = (rig.dir.path() / "data" / "updater" / "DAX-Doza-Latest.run").string();
  job.trust = {signer.public_hex(), test::kTestPublisher};
  job.transport = std::make_shared<CurlTransport>(rig.options());
  const UpdateOutcome outcome = run_update_check(job);
  ASSERT_TRUE(std::holds_alternative<UpdateReady>(outcome))
      << (std::holds_alternative<UpdateFailed>(outcome) ? std::get<UpdateFailed>(outcome).text : "no update");
  EXPECT_EQ(test::slurp(job.installer_path), installer);

  // A manifest of 50 MB ends the check with one clear failure.
  rig.server.route("/mainnet/linux-x64/manifest.json",
                   TestRoute{200, {}, std::string(65536, '['), TestRoute::Mode::Endless, 50u << 20});
  const UpdateOutcome big = run_update_check(job);
  ASSERT_TRUE(std::holds_alternative<UpdateFailed>(big));
  EXPECT_EQ(std::get<UpdateFailed>(big).text, "HTTP request failed: response larger than 1048576 bytes");
  // The installer from the first run must outlive this failure and the next one.
  EXPECT_EQ(test::slurp(job.installer_path), installer);

  // A download that stalls fails and leaves no partial file behind.
  job.update_url = rig.server.url("/mainnet/DAX-Doza-Latest.run");
  rig.server.route("/mainnet/DAX-Doza-Latest.run", TestRoute{200, {}, "#!/bin/sh\n", TestRoute::Mode::Stall, 4096});
  const UpdateOutcome stalled = run_update_check(job);
  ASSERT_TRUE(std::holds_alternative<UpdateFailed>(stalled));
  EXPECT_TRUE(std::get<UpdateFailed>(stalled).text.starts_with("HTTP request failed: Operation too slow"))
      << std::get<UpdateFailed>(stalled).text;
  // The stalled transfer had already delivered its first line, so an unfinished file would remain
  // here if the check did not remove it.
  EXPECT_FALSE(std::filesystem::exists(download_path_for(job.installer_path)));
  EXPECT_EQ(test::slurp(job.installer_path), installer);
}

}  // namespace
}  // namespace dax::desktop
