/*
 * Runs one update check and turns its result, failure included, into an UpdateOutcome. A manifest
 * address gives the version up front, so manifest_check can stop before downloading; header_check
 * has to download the installer to learn its version, unless the header key matches the last one.
 * Both use fetch_installer, which puts the file under a temporary name and verifies its statement,
 * and both call keep only after the signer check has passed.
 */
#include "updater/update_check.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "updater/identity.hpp"
#include "updater/installer_signature.hpp"
#include "updater/manifest.hpp"
#include "updater/response_json.hpp"
#include "updater/verified_installer.hpp"
#include "updater/versions.hpp"

namespace dax::desktop {

namespace {

// Strictly greater, so an equal version counts as up to date and an older one is never offered.
bool is_newer(std::string_view version, std::string_view than) {
  return compare_versions(version, than) == std::strong_ordering::greater;
}

UpdateOutcome up_to_date(std::string identity_key, const UpdateJob& job) {
  return UpdateNoUpdate{std::move(identity_key), fmt::format("Current version {} is up to date.", job.running_version)};
}

std::string downloaded_message(std::string_view version) {
  return fmt::format("DAX Doza {} was downloaded successfully and is ready to install.", version);
}

// A download under its temporary name, removed unless it is kept.
class Download {
 public:
  explicit Download(std::string path) : path_(std::move(path)) {}
  // Not copyable, since a copy's destructor would remove the file while the other object still
  // used it.
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download() {
    if (!kept_) (void)platform::remove_file(path_);
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  Status keep(const std::string& installer_path, std::string_view statement) {
    // When this fails, kept_ stays false and the destructor still removes the temporary file.
    DAX_TRY_STATUS(keep_verified_installer(path_, installer_path, statement));
    kept_ = true;
    return success();
  }

 private:
  std::string path_;
  bool kept_ = false;
};

struct Fetched {
  std::string sha256;
  std::string statement;
  InstallerCheck check;
};

// The installer into its temporary name and its statement, if the server has one.
Result<Fetched> fetch_installer(const UpdateJob& job, const std::string& url, const Download& download) {
  DAX_TRY_STATUS(platform::create_directories(platform::parent_directory(job.installer_path)));
  DAX_TRY_STATUS(job.transport->download(url, download.path(), kInstallerLimit));
  Fetched fetched;
  // A NotFound answer leaves the text empty, which becomes NotSigned below. Other errors end the
  // check, so a network fault isn't reported as an unsigned installer.
  auto statement = job.transport->get_text(url + ".sig", kStatementLimit);
  std::optional<std::string_view> text;
  if (statement.ok()) {
    fetched.statement = std::move(statement).value();
    // A view of the string just stored, so the member must be filled first and left alone until
    // verification is done.
    text = fetched.statement;
  } else if (statement.error().kind() != ErrorKind::NotFound) {
    return std::move(statement).error();
  }
  fetched.sha256 = DAX_TRY(sha256_file_hex(download.path()));
  fetched.check = verify_installer_statement(text, fetched.sha256, job.trust.public_key_hex);
  return fetched;
}

Result<UpdateOutcome> manifest_check(const UpdateJob& job) {
  const std::string body = DAX_TRY(job.transport->get_text(job.update_url, kManifestLimit));
  const json::Value document = DAX_TRY(parse_response_json(body));
  const UpdateManifest manifest = read_update_manifest(document);
  DAX_TRY_STATUS(check_update_manifest(manifest));
  std::string identity_key = manifest_identity_key(manifest);
  // Nothing has been downloaded yet, so a release that isn't newer costs one small request.
  if (!is_newer(manifest.version, job.running_version)) return up_to_date(std::move(identity_key), job);

  // Made before the fetch so that each early return below also removes a partial or refused file.
  Download download(download_path_for(job.installer_path));
  const Fetched fetched = DAX_TRY(fetch_installer(job, manifest.url, download));
  // A manifest without a SHA-256 is refused, as there would be nothing to compare the file with.
  if (manifest.sha256.empty() || fetched.sha256 != manifest.sha256) {
    return Error(
        fmt::format("Downloaded installer SHA256 mismatch: got {}, expected {}", fetched.sha256, manifest.sha256));
  }
  // The version is empty unless the statement verified; in that case this test is passed over and
  // the signer check below reports the signature status instead. Versions are compared by
  // compare_versions, not as text.
  if (!fetched.check.version.empty() &&
      compare_versions(fetched.check.version, manifest.version) != std::strong_ordering::equal) {
    return Error(fmt::format("Downloaded installer version mismatch: got {}, manifest says {}", fetched.check.version,
                             manifest.version));
  }
  DAX_TRY_STATUS(check_installer_signer(fetched.check, job.trust.publisher));
  DAX_TRY_STATUS(download.keep(job.installer_path, fetched.statement));
  return UpdateOutcome(UpdateReady{
      manifest.version, job.installer_path, std::move(identity_key),
      fmt::format("DAX Doza {} was verified by update manifest and is ready to install.", manifest.version)});
}

Result<UpdateOutcome> header_check(const UpdateJob& job) {
  const ReleaseHeaders headers = DAX_TRY(job.transport->head(job.update_url));
  std::string identity_key = header_identity_key(headers);
  // An empty key never counts as unchanged, so a server that sends neither an ETag nor a
  // Last-Modified leads to a download at each check.
  if (!identity_key.empty() && identity_key == job.last_identity_key) {
    // The release is unchanged. One that is ready stays on offer while its
    // file still verifies; otherwise it is downloaded again below.
    if (!job.ready) return up_to_date(std::move(identity_key), job);
    // Existence alone isn't enough: the ready file must pass verification for the version it was
    // offered as.
    if (verify_installer_on_disk(job.ready->installer_path, job.ready->version, job.trust).ok()) {
      return UpdateOutcome(UpdateReady{job.ready->version, job.ready->installer_path, std::move(identity_key),
                                       downloaded_message(job.ready->version)});
    }
  }

  Download download(download_path_for(job.installer_path));
  const Fetched fetched = DAX_TRY(fetch_installer(job, job.update_url, download));
  // The version comes from a verified statement only: an installer that fails
  // the signature checks is a failure, never "up to date".
  DAX_TRY_STATUS(check_installer_signer(fetched.check, job.trust.publisher));
  // Returning here without keep lets the destructor delete the download. The key is still handed
  // back, so the next check can recognise the same release from its headers.
  if (!is_newer(fetched.check.version, job.running_version)) return up_to_date(std::move(identity_key), job);
  DAX_TRY_STATUS(download.keep(job.installer_path, fetched.statement));
  return UpdateOutcome(UpdateReady{fetched.check.version, job.installer_path, std::move(identity_key),
                                   downloaded_message(fetched.check.version)});
}

}  // namespace

UpdateOutcome run_update_check(const UpdateJob& job) {
  auto outcome = is_manifest_address(job.update_url) ? manifest_check(job) : header_check(job);
  // The whole error chain becomes the message, so callers handle an outcome and never a separate
  // error.
  if (!outcome.ok()) return UpdateFailed{outcome.error().chain()};
  return std::move(outcome).value();
}

// The result of send is ignored, since the thread has nothing left to do either way.
void update_check_thread(const UpdateJob& job) { (void)job.result.send(run_update_check(job)); }

}  // namespace dax::desktop
