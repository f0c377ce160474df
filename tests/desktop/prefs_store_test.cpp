/*
 * Checks how the GUI settings are loaded and saved, using real files in a temporary directory and
 * a fake process and environment. Loading combines detected defaults with what the file stores. A
 * file that cannot be used is moved aside and reported in an alert, while a missing one gives
 * plain defaults. Saving depends on the dirty flag, so the tests set it after each change, save,
 * and compare the bytes on disk with the expected text.
 */
#include "core/prefs_store.hpp"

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
  // `dir` must be declared before `file`, whose path is built from it.
  test::TempDir dir;
  test::FakePlatform fake;
  fs::path file = dir.path() / "data" / "dax-core-gui-settings.json";

  // The `config` directory makes the temporary directory the base, so the settings path ends up
  // inside it. The French locale gives the defaults a language that has to come from detection.
  PrefsRig() {
    fs::create_directory(dir.path() / "config");
    fake.process.cwd = dir.path().string();
    fake.process.exe = "/nonexistent/bin/dax_core";
    fake.env.values["LANG"] = "fr_FR.UTF-8";
  }
  // Creates `data` on demand, so a test that stores nothing can check that loading does not create
  // it. Binary mode keeps the bytes exact, which matters for the damaged files.
  void store(const std::string& bytes) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Returns only the settings. Tests that care about the alert call `load_gui_prefs` themselves.
  GuiPrefs load() const { return load_gui_prefs(fake.process, fake.env).prefs; }
  GuiPrefs expected_defaults() const { return default_gui_prefs(PrefsDefaultsSource{Language::FrFr, std::nullopt}); }
};

// The option from the command line replaces the default configuration path, but this is not
// written to disk.
TEST(LoadGuiPrefs, NoFileGivesDefaultsAndWritesNothing) {
  PrefsRig rig;
  rig.fake.process.args = {"dax_core", "--config", "config/testnet.toml"};
  GuiPrefs expected = rig.expected_defaults();
  expected.config_path = "config/testnet.toml";
  EXPECT_EQ(rig.load(), expected);
  EXPECT_FALSE(fs::exists(rig.dir.path() / "data"));
}

// Members absent from the file keep their defaults, including the detected language.
TEST(LoadGuiPrefs, PartialFileKeepsDetectedLanguage) {
  PrefsRig rig;
  rig.store(R"({"theme": "Light"})");
  GuiPrefs expected = rig.expected_defaults();
  expected.theme = Theme::Light;
  EXPECT_EQ(rig.load(), expected);

  rig.store(R"({"language": "ZhCn"})");  // a stored choice wins over the detection
  EXPECT_EQ(rig.load().language, Language::ZhCn);
}

// Several of these files contain a readable `Light` theme, so keeping part of a bad file would
// show up as a difference from the defaults. The value 300 fails because it does not fit in 8
// bits.
TEST(LoadGuiPrefs, UnusableFilesGiveDefaults) {
  // A parser that recursed once per bracket would run out of stack here, so it has to give up at a
  // limited depth.
  const std::string ten_mb_of_brackets(10 * 1024 * 1024, '[');
  const std::vector<std::string> files = {
      "",
      "{\"theme\": \"Light\", \"theme\": \"Light\"}",
      "{\"cpu_percent\": 300, \"theme\": \"Light\"}",
      "{\"theme\": \"Light\"",
      "{\"config_path\": \"\xC3\x28\", \"theme\": \"Light\"}",  // not UTF-8
      "\xEF\xBB\xBF{\"theme\": \"Light\"}",
      std::string("\x7F"
                  "ELF\x02\x01\x01\x00\x00\x00",
                  10),
      ten_mb_of_brackets,
  };
  for (const std::string& bytes : files) {
    // Each file gets a new directory, because loading moves an unusable file aside and leaves the
    // copy there.
    PrefsRig rig;
    rig.store(bytes);
    EXPECT_EQ(rig.load(), rig.expected_defaults()) << bytes.substr(0, 40);
  }
}

// Size alone is no reason to refuse a file, and a member the program does not know is skipped.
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

TEST(LoadGuiPrefs, AMissingFileIsNoDamage) {
  PrefsRig rig;
  EXPECT_FALSE(load_gui_prefs(rig.fake.process, rig.fake.env).alert.has_value());
  // With a plain file named `data`, the settings path cannot exist. This counts as a missing file,
  // so there is nothing to move and no alert.
  std::ofstream(rig.dir.path() / "data") << "a file where the directory should be";
  EXPECT_FALSE(load_gui_prefs(rig.fake.process, rig.fake.env).alert.has_value());
}

// A file that is there but gives no record is moved aside, never overwritten
// by the next save, and the alert names both paths.
TEST(LoadGuiPrefs, ADamagedFileIsKeptBesideItselfAndTheAlertSaysWhere) {
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"truncated", "{\n  \"config_path\": \"config/dax-core-mainnet.toml\",\n  \"setup_complete\": tr",
       "EOF while parsing a value at line 3 column 22"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", "{\"config_path\": \"\xC3\x28\"}", "stream did not contain valid UTF-8"},
      {"wrong type", "{\"cpu_percent\": 300}", "invalid value: integer `300`, expected u8 at line 1 column 19"},
  };
  for (const auto& c : cases) {
    PrefsRig rig;
    rig.store(c.bytes);
    // The suffix is added to the full name, so `.json` stays in it.
    const fs::path kept = rig.file.string() + ".damaged";
    LoadedGuiPrefs loaded = load_gui_prefs(rig.fake.process, rig.fake.env);
    EXPECT_EQ(loaded.prefs, rig.expected_defaults()) << c.what;
    ASSERT_TRUE(loaded.alert.has_value()) << c.what;
    EXPECT_EQ(*loaded.alert,
              "Could not read GUI settings, kept as " + kept.string() + ": " + rig.file.string() + ": " + c.reason)
        << c.what;
    EXPECT_FALSE(fs::exists(rig.file)) << c.what;
    EXPECT_EQ(test::slurp(kept), c.bytes) << c.what;

    // The next save writes a fresh file and leaves the kept one alone.
    DesktopApp app(rig.fake.platform);
    app.prefs = loaded.prefs;
    // Without the dirty flag the save would write nothing, and the check for a fresh file would
    // fail.
    app.flags.prefs_dirty = true;
    save_gui_prefs(app);
    EXPECT_EQ(test::slurp(rig.file), gui_prefs_text(app.prefs)) << c.what;
    EXPECT_EQ(test::slurp(kept), c.bytes) << c.what;
  }
}

// Two earlier copies take the names `.damaged` and `.damaged.1`, so the new one must go to
// `.damaged.2` and leave both untouched.
TEST(LoadGuiPrefs, AnEarlierDamagedCopyIsKeptToo) {
  PrefsRig rig;
  const fs::path first = rig.file.string() + ".damaged";
  const fs::path second = rig.file.string() + ".damaged.1";
  const fs::path third = rig.file.string() + ".damaged.2";
  fs::create_directories(rig.file.parent_path());
  std::ofstream(first) << "the first damaged file";
  std::ofstream(second) << "the second damaged file";
  rig.store("{\"theme\": ");
  const LoadedGuiPrefs loaded = load_gui_prefs(rig.fake.process, rig.fake.env);
  ASSERT_TRUE(loaded.alert.has_value());
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(loaded.alert->rfind("Could not read GUI settings, kept as " + third.string() + ": ", 0), 0U)
      << *loaded.alert;
  EXPECT_EQ(test::slurp(first), "the first damaged file");
  EXPECT_EQ(test::slurp(second), "the second damaged file");
  EXPECT_EQ(test::slurp(third), "{\"theme\": ");

  // Something that is not a file is moved aside as well.
  PrefsRig other;
  // The inner directory shows that the whole tree is moved, with its content.
  fs::create_directories(other.file / "inside");
  const LoadedGuiPrefs moved = load_gui_prefs(other.fake.process, other.fake.env);
  ASSERT_TRUE(moved.alert.has_value());
  EXPECT_TRUE(fs::is_directory(other.file.string() + ".damaged" + "/inside"));
}

// The first save is clean and must not even create the directory.
TEST(SaveGuiPrefs, WritesOnlyWhenDirtyAndCreatesTheDirectory) {
  PrefsRig rig;
  DesktopApp app(rig.fake.platform);
  app.prefs = rig.expected_defaults();
  save_gui_prefs(app);
  EXPECT_FALSE(fs::exists(rig.file));

  app.prefs.theme = Theme::Light;
  // The quotes in the address have to be escaped in the file for the loaded settings to equal the
  // saved ones.
  app.prefs.payout_address = "dax1\"x\"";
  app.flags.prefs_dirty = true;
  save_gui_prefs(app);
  EXPECT_FALSE(app.flags.prefs_dirty);
  EXPECT_FALSE(app.messages.alert.has_value());
  EXPECT_EQ(test::slurp(rig.file), gui_prefs_text(app.prefs));
  EXPECT_EQ(rig.load(), app.prefs);

  // A second change replaces the file whole and leaves no temporary beside it.
  app.prefs.activity_page = 3;
  app.flags.prefs_dirty = true;
  save_gui_prefs(app);
  EXPECT_EQ(test::slurp(rig.file), gui_prefs_text(app.prefs));
  for (const auto& entry : fs::directory_iterator(rig.file.parent_path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Failures the machine's root user meets too (permissions would not stop it).
TEST(SaveGuiPrefs, FailureAlertsOnceClearsDirtyAndKeepsTheOldFile) {
  const struct {
    const char* name;
    // A plain function pointer is enough, because the lambdas capture nothing and get the rig as
    // an argument.
    void (*arrange)(const PrefsRig&);
    bool old_file_kept;
  } cases[] = {
      {"data is a file", [](const PrefsRig& rig) { std::ofstream(rig.dir.path() / "data") << "not a directory"; },
       false},
      {"temporary path is taken by a directory",
       [](const PrefsRig& rig) {
         rig.store("{\"theme\": \"Light\"}");
         // The directory has an entry of its own, so a simple remove cannot clear the path for the
         // temporary file.
         fs::create_directories(rig.dir.path() / "data" / "dax-core-gui-settings.tmp" / "x");
       },
       true},
      {"target is a directory", [](const PrefsRig& rig) { fs::create_directories(rig.file / "x"); }, false},
  };
  for (const auto& c : cases) {
    PrefsRig rig;
    c.arrange(rig);
    DesktopApp app(rig.fake.platform);
    app.prefs = rig.expected_defaults();
    app.flags.prefs_dirty = true;
    save_gui_prefs(app);
    // The flag is cleared even though the save failed. Otherwise each later call would try again
    // and raise the same alert.
    EXPECT_FALSE(app.flags.prefs_dirty) << c.name;
    ASSERT_TRUE(app.messages.alert.has_value()) << c.name;
    EXPECT_EQ(app.messages.alert->rfind("Could not save GUI settings: ", 0), 0U) << *app.messages.alert;
    // The alert must be longer than its prefix, so it also carries a cause. The cause's wording is
    // not compared.
    EXPECT_GT(app.messages.alert->size(), std::string("Could not save GUI settings: ").size()) << c.name;
    // Only this case has an earlier settings file, and the failed save must leave its bytes as
    // they were.
    if (c.old_file_kept) {
      EXPECT_EQ(test::slurp(rig.file), "{\"theme\": \"Light\"}") << c.name;
    }

    // Not retried until something changes again.
    app.messages.alert.reset();
    save_gui_prefs(app);
    EXPECT_FALSE(app.messages.alert.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace dax::desktop
