// The installer on disk. A download lands under a temporary name and takes
// the installer's name, next to its statement, only once every check passed,
// so a failing check never destroys a verified installer; before it is run
// the file is hashed and verified again.
#pragma once

#include <string>
#include <string_view>

#include "updater/update_trust.hpp"
#include "util/error.hpp"

namespace dax::desktop {

inline constexpr const char* kInstallerFile = "data/updater/DAX-Doza-Latest.run";
inline constexpr const char* kRelaunchScriptFile = "data/updater/install-and-relaunch.sh";

// Where the statement of the installer at `installer_path` is kept: its path
// with this suffix.
inline constexpr const char* kStatementSuffix = ".sig";
std::string statement_path_for(std::string_view installer_path);
// Where a download of it lands first.
std::string download_path_for(std::string_view installer_path);

// Moves a verified download into place: the statement beside the installer,
// then the file itself, executable by its owner.
Status keep_verified_installer(const std::string& download_path, const std::string& installer_path,
                               std::string_view statement);

// Hashes the installer and verifies its kept statement under the trusted key
// and publisher; a statement version, when given, must equal `expected_version`.
// Gives the verified SHA-256.
Result<std::string> verify_installer_on_disk(const std::string& installer_path, std::string_view expected_version,
                                             const UpdateTrust& trust);

}  // namespace dax::desktop
