// Start at login: where the entry goes, its text with the escaped path, and
// what the settings checkbox does with the outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/autostart.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {
namespace {

TEST(AutostartDirectory, ConfigHomeWhenAbsoluteElseHomeConfig) {
  struct Case {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // none: an error
  };
  const Case cases[] = {
      {"/xdg", "/home/u", "/xdg/autostart"},
      {std::nullopt, "/home/u", "/home/u/.config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},              // empty counts as unset
      {"relative/dir", "/home/u", "/home/u/.config/autostart"},  // relative values are ignored
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    // An unset variable gets no key at all, while "" is stored as an empty value; the cases need
    // the two to be distinct inputs.
    if (c.config_home) env.values["XDG_CONFIG_HOME"] = *c.config_home;
    if (c.home) env.values["HOME"] = *c.home;
    const Result<std::string> dir = desktop::autostart_directory(env);
    // Has to be an ASSERT: value() is read below only after both sides agree that there is a
    // directory.
    ASSERT_EQ(dir.ok(), c.expected.has_value()) << c.config_home.value_or("(unset)");
    if (c.expected) {
      EXPECT_EQ(dir.value(), *c.expected);
    }
  }
}

TEST(AutostartEntry, ExecHoldsThePathQuotedAndEscaped) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Two escapes apply in turn. Quoting the argument puts a backslash before ", `, $ and \, then
  // the string-value escape doubles each backslash. So a quote ends up behind two backslashes, and
  // one backslash becomes four. A percent sign is doubled because Exec uses it to start field
  // codes. Tabs and line breaks become \t and \n, two characters each.
  const Case cases[] = {
      {"/opt/dax/dax_core", R"("/opt/dax/dax_core")"},  // quoted without a space too
      {"/home/a b/dax_core", R"("/home/a b/dax_core")"}, {R"(/x/"q"/dax_core)", R"("/x/\\"q\\"/dax_core")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},     {R"(/x\y)", R"("/x\\\\y")"},
      {"/x/100%/dax_core", R"("/x/100%%/dax_core")"},    {"/x/tab\there", R"("/x/tab\there")"},
      {"/x/line\nbreak", R"("/x/line\nbreak")"},         {"/x/Ωμέγα/dax_core", R"("/x/Ωμέγα/dax_core")"},
  };
  for (const Case& c : cases) {
    const Result<std::string> text = desktop::autostart_entry_text(c.path, "/opt/dax");
    ASSERT_TRUE(text.ok()) << c.path;
    // Comparing the whole text also pins the order of the keys and the final line break.
    EXPECT_EQ(text.value(), "[Desktop Entry]\nType=Application\nName=Daxium Zavo Doza\nExec=" + c.exec +
                                "\nPath=/opt/dax\nTerminal=false\n")
        << c.path;
  }
}

TEST(AutostartEntry, PathHoldsTheBaseDirectoryEscaped) {
  struct Case {
    std::string base;
    std::string path_line;
  };
  // Path is a plain string value, so only the second of the Exec escapes applies: a backslash
  // becomes two, and tab, line feed and carriage return become \t, \n and \r. Quotes, $ and % stay
  // as they are.
  const Case cases[] = {
      {"/home/a b/dax doza", "Path=/home/a b/dax doza\n"},  // a string value: no quotes
      {R"(/x/"q"/$HOME/100%)", R"(Path=/x/"q"/$HOME/100%)"
                               "\n"},
      {R"(/x\y)", R"(Path=/x\\y)"
                  "\n"},
      {"/x/tab\there\nand\rmore", R"(Path=/x/tab\there\nand\rmore)"
                                  "\n"},
  };
  for (const Case& c : cases) {
    const Result<std::string> text = desktop::autostart_entry_text("/opt/dax/dax_core", c.base);
    ASSERT_TRUE(text.ok()) << c.base;
    // The line break in front ties the match to the start of a line, and the one that ends
    // path_line makes sure nothing follows the value.
    EXPECT_NE(text.value().find("\n" + c.path_line), std::string::npos) << text.value();
  }
}

TEST(AutostartEntry, PathsAnEntryCannotHoldAreRefused) {
  // Two control characters and a byte pair that isn't valid UTF-8. Each is tried as the executable
  // and as the base directory, since both end up in the text.
  for (const std::string& path : {std::string("/x/\x01y"), std::string("/x/\x7Fy"), std::string("/x/\xFF\xFEy")}) {
    EXPECT_FALSE(desktop::autostart_entry_text(path, "/opt/dax").ok());
    EXPECT_FALSE(desktop::autostart_entry_text("/opt/dax/dax_core", path).ok());
  }
}

// An app whose config home and checkout are temporary directories of its own, so the entry is
// written there and not into the real user's autostart folder. The "autostart" folder isn't
// created here, so turning autostart on has to make it.
struct AutostartFixture : AppFixture {
  TempDir config_home;
  TempDir checkout;
  AutostartFixture() {
    fakes.env.values["XDG_CONFIG_HOME"] = config_home.path().string();
    // A checkout: the binary in build/, the base directory (with config/) above it.
    std::filesystem::create_directories(checkout.path() / "config");
    fakes.process.cwd = checkout.path().string();
    // Only the path is set; no such file is created, and the tests enable autostart without one.
    fakes.process.exe = (checkout.path() / "build" / "dax_core").string();
  }
  [[nodiscard]] std::filesystem::path entry() const {
    return config_home.path() / "autostart" / desktop::kAutostartEntryFile;
  }
};

TEST(LoginAutostart, TurningOnWritesTheEntryAndTurningOffRemovesIt) {
  AutostartFixture f;
  desktop::change_login_autostart(*f.app, true);
  EXPECT_EQ(f.app->messages.notice, "Autostart enabled.");
  EXPECT_FALSE(f.app->messages.alert.has_value());
  EXPECT_TRUE(f.app->prefs.auto_start_windows);
  EXPECT_TRUE(f.app->flags.prefs_dirty);
  // A login start runs in the base directory the user enabled it from.
  EXPECT_EQ(slurp(f.entry()), desktop::autostart_entry_text(*f.fakes.process.exe, f.checkout.path().string()).value());
  EXPECT_NE(slurp(f.entry()).find("\nPath=" + f.checkout.path().string() + "\n"), std::string::npos);
  // The mask keeps just the read, write and execute bits. 0644 lets the owner write and everybody
  // read, with no execute bit.
  EXPECT_EQ(std::filesystem::status(f.entry()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // Cleared so that the check below proves that turning off marks the preferences again by itself.
  f.app->flags.prefs_dirty = false;
  desktop::change_login_autostart(*f.app, false);
  EXPECT_EQ(f.app->messages.notice, "Autostart disabled.");
  EXPECT_FALSE(f.app->prefs.auto_start_windows);
  EXPECT_TRUE(f.app->flags.prefs_dirty);
  EXPECT_FALSE(std::filesystem::exists(f.entry()));
  EXPECT_TRUE(std::filesystem::is_empty(f.entry().parent_path()));  // no temporary file left
}

TEST(LoginAutostart, TurningOffWithoutAnEntrySucceeds) {
  AutostartFixture f;
  // Starts as on although no entry was written, so the file to remove is missing while the
  // preference still has to change.
  f.app->prefs.auto_start_windows = true;
  desktop::change_login_autostart(*f.app, false);
  EXPECT_EQ(f.app->messages.notice, "Autostart disabled.");
  EXPECT_FALSE(f.app->messages.alert.has_value());
  EXPECT_FALSE(f.app->prefs.auto_start_windows);
}

TEST(LoginAutostart, FailuresAlertAndKeepThePreference) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so a case can reach the
    // fixture only through its argument.
    void (*arrange)(AutostartFixture&);
    bool enable;
    std::string alert_prefix;
  };
  // A regular file named "autostart" blocks creating the folder. A folder with something inside,
  // in the entry's place, can't be removed like a file, which makes turning off fail.
  const Case cases[] = {
      {"no executable path", [](AutostartFixture& f) { f.fakes.process.exe.reset(); }, true,
       "Could not update autostart: current exe path unavailable"},
      {"no folder", [](AutostartFixture& f) { f.fakes.env.values.clear(); }, true,
       "Could not update autostart: no autostart folder"},
      {"folder is a file", [](AutostartFixture& f) { std::ofstream(f.config_home.path() / "autostart") << "x"; }, true,
       "Could not update autostart: could not create "},
      {"entry is a folder", [](AutostartFixture& f) { std::filesystem::create_directories(f.entry() / "inside"); },
       false, "Could not update autostart: could not remove "},
  };
  for (const Case& c : cases) {
    AutostartFixture f;
    c.arrange(f);
    // Set to the opposite of what is requested, so a preference changed in spite of the failure
    // would show. The direct assignment doesn't touch prefs_dirty, which must still be false
    // afterwards.
    f.app->prefs.auto_start_windows = !c.enable;
    desktop::change_login_autostart(*f.app, c.enable);
    ASSERT_TRUE(f.app->messages.alert.has_value()) << c.name;
    // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
    // the alert is left open, as it can depend on a temporary path.
    EXPECT_EQ(f.app->messages.alert->rfind(c.alert_prefix, 0), 0U) << c.name << ": " << *f.app->messages.alert;
    EXPECT_EQ(f.app->prefs.auto_start_windows, !c.enable) << c.name;
    EXPECT_FALSE(f.app->flags.prefs_dirty) << c.name;
    EXPECT_FALSE(f.app->messages.notice.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace dax::test
