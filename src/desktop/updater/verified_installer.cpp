/*
 * Puts a checked download in place and checks the installer on disk again later.
 * keep_verified_installer does no checking of its own, so its caller must have verified both the
 * file and the statement. verify_installer_on_disk then works on the pair it leaves behind, the
 * installer and the statement beside it.
 */
#include "updater/verified_installer.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "updater/installer_signature.hpp"
#include "updater/versions.hpp"

namespace dax::desktop {

std::string statement_path_for(std::string_view installer_path) {
  return std::string(installer_path) + kStatementSuffix;
}
std::string download_path_for(std::string_view installer_path) { return std::string(installer_path) + ".part"; }

Status keep_verified_installer(const std::string& download_path, const std::string& installer_path,
                               std::string_view statement) {
  const std::string statement_path = statement_path_for(installer_path);
  DAX_TRY_STATUS(platform::replace_file(statement_path, statement_path + ".part", statement, 0600));
  // Set under the temporary name, so the file is already executable when the installer's name
  // first refers to it.
  DAX_TRY_STATUS(
      platform::set_file_mode(download_path, 0700).context(fmt::format("could not write {}", download_path)));
  return platform::rename_replacing(download_path, installer_path);
}

Result<std::string> verify_installer_on_disk(const std::string& installer_path, std::string_view expected_version,
                                             const UpdateTrust& trust) {
  const std::string sha256 = DAX_TRY(sha256_file_hex(installer_path));
  auto statement = platform::read_file(statement_path_for(installer_path));
  std::optional<std::string_view> text;
  // The view points into statement, which must outlive the check. A statement that cannot be read
  // is passed on as absent.
  if (statement.ok()) text = statement.value();
  const InstallerCheck check = verify_installer_statement(text, sha256, trust.public_key_hex);
  DAX_TRY_STATUS(check_installer_signer(check, trust.publisher));
  // Compared as numbers, so a statement for "1.2" fits an expected "v1.2.0".
  if (!check.version.empty() && !expected_version.empty() &&
      compare_versions(check.version, expected_version) != std::strong_ordering::equal) {
    return Error(
        fmt::format("Downloaded installer version mismatch: got {}, expected {}", check.version, expected_version));
  }
  return sha256;
}

}  // namespace dax::desktop
