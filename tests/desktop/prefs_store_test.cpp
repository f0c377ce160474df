#include "app/prefs_store.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

// A base directory of the test's own: the current directory holds "config".
struct PrefsRig {
  test::TempDir dir;
  test::FakePlatform fake;
  fs::path file = dir.path() / "data" / "dax-core-gui-settings.json";

  PrefsRig() {
    fs::create_directory(dir.path() / "config");
    fake.process.cwd = dir.path().string();
    fake.process.exe = "/nonexistent/bin/dax_core";
    fake.env.values["LANG"] = "fr_FR.UTF-8";
  }
  void store(const std::string& bytes) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  GuiPrefs load() const { return load_gui_prefs(fake.process, fake.env); }
  GuiPrefs expected_defaults() const {
    return default_gui_prefs(PrefsDefaultsSource{Language::FrFr, std::nullopt});
  }
};

TEST(LoadGuiPrefs, NoFileGivesDefaultsAndWritesNothing) {
  PrefsRig rig;
  rig.fake.process.args = {"dax_core", "--config", "config/testnet.toml"};
  GuiPrefs expected = rig.expected_defaults();
  expected.config_path = "config/testnet.toml";
  EXPECT_EQ(rig.load(), expected);
  EXPECT_FALSE(fs::exists(rig.dir.path() / "data"));
}

TEST(LoadGuiPrefs, PartialFileKeepsDetectedLanguage) {
  PrefsRig rig;
  rig.store(R"({"theme": "Light"})");
  GuiPrefs expected = rig.expected_defaults();
  expected.theme = Theme::Light;
  EXPECT_EQ(rig.load(), expected);

  rig.store(R"({"language": "ZhCn"})");  // a stored choice wins over the detection
  EXPECT_EQ(rig.load().language, Language::ZhCn);
}

TEST(LoadGuiPrefs, UnusableFilesGiveDefaults) {
  const std::string ten_mb_of_brackets(10 * 1024 * 1024, '[');
  const std::vector<std::string> files = {
      "",
      "{\"theme\": \"Light\", \"theme\": \"Light\"}",
      "{\"cpu_percent\": 300, \"theme\": \"Light\"}",
      "{\"theme\": \"Light\"",
      "{\"config_path\": \"\xC3\x28\", \"theme\": \"Light\"}",  // not UTF-8
      "\xEF\xBB\xBF{\"theme\": \"Light\"}",
      std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10),
      ten_mb_of_brackets,
  };
  for (const std::string& bytes : files) {
    PrefsRig rig;
    rig.store(bytes);
    EXPECT_EQ(rig.load(), rig.expected_defaults()) << bytes.substr(0, 40);
  }
}

TEST(LoadGuiPrefs, LargeFileWithAnUnknownMemberLoads) {
  PrefsRig rig;
  rig.store(R"({"notes": ")" + std::string(10 * 1024 * 1024, 'n') + R"(", "activity_page": 9})");
  EXPECT_EQ(rig.load().activity_page, 9U);
}

TEST(LoadGuiPrefs, UnreadablePathGivesDefaults) {
  PrefsRig rig;
  fs::create_directories(rig.file);  // a directory where the file should be
  EXPECT_EQ(rig.load(), rig.expected_defaults());
}

TEST(SaveGuiPrefs, WritesOnlyWhenDirtyAndCreatesTheDirectory) {
  PrefsRig rig;
  DesktopApp app(rig.fake.platform);
  app.prefs = rig.expected_defaults();
  save_gui_prefs(app);
  EXPECT_FALSE(fs::exists(rig.file));

  app.prefs.theme = Theme::Light;
  app.prefs.payout_address = "dax1\"x\"";
  app.prefs_dirty = true;
  save_gui_prefs(app);
  EXPECT_FALSE(app.prefs_dirty);
  EXPECT_FALSE(app.alert.has_value());
  EXPECT_EQ(test::slurp(rig.file), gui_prefs_text(app.prefs));
  EXPECT_EQ(rig.load(), app.prefs);

  // A second change replaces the file whole and leaves no temporary beside it.
  app.prefs.activity_page = 3;
  app.prefs_dirty = true;
  save_gui_prefs(app);
  EXPECT_EQ(test::slurp(rig.file), gui_prefs_text(app.prefs));
  for (const auto& entry : fs::directory_iterator(rig.file.parent_path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Failures the machine's root user meets too (permissions would not stop it).
TEST(SaveGuiPrefs, FailureAlertsOnceClearsDirtyAndKeepsTheOldFile) {
  const struct {
    const char* name;
    void (*arrange)(const PrefsRig&);
    bool old_file_kept;
  } cases[] = {
      {"data is a file",
       [](const PrefsRig& rig) { std::ofstream(rig.dir.path() / "data") << "not a directory"; }, false},
      {"temporary path is taken by a directory",
       [](const PrefsRig& rig) {
         rig.store("{\"theme\": \"Light\"}");
         fs::create_directories(rig.dir.path() / "data" / "dax-core-gui-settings.tmp" / "x");
       },
       true},
      {"target is a directory",
       [](const PrefsRig& rig) { fs::create_directories(rig.file / "x"); }, false},
  };
  for (const auto& c : cases) {
    PrefsRig rig;
    c.arrange(rig);
    DesktopApp app(rig.fake.platform);
    app.prefs = rig.expected_defaults();
    app.prefs_dirty = true;
    save_gui_prefs(app);
    EXPECT_FALSE(app.prefs_dirty) << c.name;
    ASSERT_TRUE(app.alert.has_value()) << c.name;
    EXPECT_EQ(app.alert->rfind("Could not save GUI settings: ", 0), 0U) << *app.alert;
    EXPECT_GT(app.alert->size(), std::string("Could not save GUI settings: ").size()) << c.name;
    if (c.old_file_kept) {
      EXPECT_EQ(test::slurp(rig.file), "{\"theme\": \"Light\"}") << c.name;
    }

    // Not retried until something changes again.
    app.alert.reset();
    save_gui_prefs(app);
    EXPECT_FALSE(app.alert.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace dax::desktop
