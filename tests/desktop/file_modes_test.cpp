// The modes of the files the desktop program writes in its base directory:
// setup's configuration and the node's identity, the settings, the kept
// installer, its statement and the relaunch script, under two umasks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/setup.hpp"
#include "app/update_install.hpp"
#include "core/paths.hpp"
#include "core/prefs_store.hpp"
#include "support/app_fixture.hpp"
#include "support/umask_scope.hpp"
#include "support/update_signer.hpp"
#include "updater/updater_services.hpp"
#include "updater/verified_installer.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

using dax::test::UmaskScope;

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::map<std::string, std::string> modes_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) continue;
    out[fs::relative(entry.path(), root).string() + (S_ISDIR(st.st_mode) ? "/" : "")] = octal(st.st_mode & 07777);
  }
  return out;
}

class DesktopFileModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(DesktopFileModes, SetupSettingsAndUpdaterFilesAreTheOwnersToWrite) {
  const mode_t mask = GetParam();
  const UmaskScope scope(mask);
  test::AppFixture f;
  DesktopApp& app = *f.app;
  // The test's own files: the presets.
  std::ofstream(f.base.path() / "config" / "mainnet.toml") << write_node_config_toml(f.config);
  const std::set<std::string> the_tests{"config/", "config/regtest.toml", "config/mainnet.toml"};

  // Setup: the installation's configuration, then the node identity beside the chain.
  app.prefs.setup_complete = false;
  app.prefs.setup_profile = SetupProfile::Mainnet;
  app.prefs.payout_address = test::make_key(1).text;
  apply_setup_start(app);
  ASSERT_FALSE(app.messages.alert.has_value()) << *app.messages.alert;
  // The settings.
  app.flags.prefs_dirty = true;
  save_gui_prefs(app);
  ASSERT_FALSE(app.messages.alert.has_value()) << *app.messages.alert;
  // The updater: a download (the transport makes it the owner's only) kept
  // with its statement, then the relaunch script of an install.
  test::UpdateSigner signer;
  const std::string installer = resolve_app_path(*f.fakes.process_share, kInstallerFile);
  fs::create_directories(fs::path(installer).parent_path());
  const std::string download = download_path_for(installer);
  const std::string body = "#!/bin/sh\necho installing\n";
  std::ofstream(download, std::ios::binary) << body;
  fs::permissions(download, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(keep_verified_installer(download, installer, signer.statement_for(body, "1.3.0")).ok());
  app.updater.state = UpdateState::Ready;
  app.updater.latest_version = "1.3.0";
  app.updater.installer_path = installer;
  try {
    (void)install_update_and_restart(app, UpdateTrust{signer.public_hex(), test::kTestPublisher});
  } catch (const test::FakeProcess::ExitCalled&) {
  }
  ASSERT_TRUE(fs::exists(resolve_app_path(*f.fakes.process_share, kRelaunchScriptFile)));

  const std::map<std::string, std::string> owner_only{
      {"data/updater/DAX-Doza-Latest.run", octal(0700)},
      {"data/updater/DAX-Doza-Latest.run.sig", octal(0600)},
      {"data/updater/install-and-relaunch.sh", octal(0700)},
      {"data/regtest/wallet.json", octal(0600)},
  };
  const std::map<std::string, std::string> modes = modes_under(f.base.path());
  for (const auto& [name, mode] : modes)
    std::printf("umask %s  %s  %s\n", octal(mask).c_str(), mode.c_str(), name.c_str());
  for (const char* written :
       {"config/dax-core-mainnet.toml", "data/dax-core-gui-settings.json", "data/regtest/node-identity.json"}) {
    EXPECT_TRUE(modes.contains(written)) << written;
  }
  for (const auto& [name, mode] : modes) {
    if (the_tests.contains(name)) continue;
    // The private copy an install hands to the relaunch script, in a folder
    // of a name of its own ("data/updater/install-XXXXXX/").
    const bool private_copy = name.starts_with("data/updater/install-") && !name.ends_with(".sh");
    if (auto secret = owner_only.find(name); secret != owner_only.end()) {
      EXPECT_EQ(mode, secret->second) << name;
    } else if (private_copy) {
      EXPECT_EQ(mode, octal(name.ends_with("/") || name.ends_with(".run") ? 0700 : 0600)) << name;
    } else if (name.ends_with("/")) {
      EXPECT_EQ(std::stoul(mode, nullptr, 8) & 022, 0U) << name << " " << mode;
    } else if (name.ends_with(".lock")) {
      EXPECT_EQ(mode, octal(0600)) << name;
    } else {
      EXPECT_EQ(mode, octal(0644 & ~mask)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, DesktopFileModes, ::testing::Values(mode_t{022}, mode_t{077}));

}  // namespace
}  // namespace dax::desktop
