/*
 * Drives the command line at two levels. The in-process tests pass word lists to run_cli through
 * `run`, which captures the output stream and flattens the returned error chain. The process tests
 * start the built daemon through a shell in a temporary directory and compare exit status, stdout
 * and stderr. Both levels rest on the regtest configuration, used as it stands, copied, or with
 * one piece of text replaced, because the configuration is loaded before the command word is
 * looked at.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "main/cli.hpp"
#include "main/commands.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::TempDir;

const std::string kRegtest = std::string(DAX_SOURCE_DIR) + "/config/regtest.toml";

// The tests compare this text in full, so adding or renaming a command means editing it here too.
// `path` appears exactly as it was typed, or as the relative default when no --config pair was
// given.
std::string usage_text(const std::string& path) {
  return "DAX Doza v1.2.0\n"
         "Usage: daxd --config " +
         path +
         " <command>\n"
         "Commands: init, info, validate, node, sync, peers, peers-raw, preflight, wallet-new, wallet-address, "
         "wallet-list, balance, mempool, relay-mempool, send <address> <amount> [fee], send-mur <address> "
         "<amount_mur> [fee] [MUR|DAX], mur-balance [address], mine [blocks] [address], kns-resolve <name.dax>, "
         "kns-price <name.dax>, kns-list [address], kns-register <name.dax> [target-address] [fee], "
         "explorer-api [bind]\n";
}

struct CliRun {
  bool ok;
  std::string out;
  std::string error;  // the whole chain
};

// A failure comes back in the Status and nothing is written to `err`, which is checked on each
// run, failing ones included. The "error: " prefix seen in the process tests is therefore absent
// from `error` here.
CliRun run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Status status = run_cli(args, out, err);
  EXPECT_EQ(err.str(), "");
  return {status.ok(), out.str(), status.ok() ? "" : status.error().chain()};
}

// The regtest file with one line changed.
std::string regtest_with(const std::string& from, const std::string& to) {
  std::string text = slurp(kRegtest);
  const std::size_t at = text.find(from);
  // This check does not stop the function. When `from` is absent, `at` is npos and the replace
  // below throws std::out_of_range, so a stale pattern cannot yield an unchanged file. Just the
  // first occurrence is replaced.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ConfigOptionTest, SplitsTheFirstConfigPair) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> words;
  };
  // The first --config takes whatever word follows it, even "help", "--help" or an empty text, and
  // both leave the list. A later pair stays among the words. A --config with nothing after it is
  // dropped and the default path applies. Other spellings, such as --config=b.toml, are ordinary
  // words.
  const Case cases[] = {
      {{}, "config/regtest.toml", {}},
      {{"info"}, "config/regtest.toml", {"info"}},
      {{"--config", "a.toml", "send", "x", "1"}, "a.toml", {"send", "x", "1"}},
      {{"send", "x", "--config", "a.toml", "1"}, "a.toml", {"send", "x", "1"}},
      {{"send", "x", "1", "--config", "a.toml"}, "a.toml", {"send", "x", "1"}},
      {{"info", "--config"}, "config/regtest.toml", {"info"}},
      {{"--config", "a.toml", "--config", "b.toml"}, "a.toml", {"--config", "b.toml"}},
      {{"--config", "help"}, "help", {}},
      {{"--config", "--help"}, "--help", {}},
      {{"--config", ""}, "", {}},
      {{"--Config", "a.toml", "--config=b.toml"}, "config/regtest.toml", {"--Config", "a.toml", "--config=b.toml"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = split_config_option(c.args);
    EXPECT_EQ(line.config_path, c.path);
    EXPECT_EQ(line.words, c.words);
  }
}

TEST(RunCliTest, UsageText) {
  // No command word at all gives the same text as help, and words after help are ignored.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--config", kRegtest},
                                             {"--config", kRegtest, "help"},
                                             {"--help", "--config", kRegtest},
                                             {"help", "extra", "words", "--config", kRegtest}}) {
    const CliRun r = run(args);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, usage_text(kRegtest));
  }
}

TEST(RunCliTest, DefaultPathIsRelativeToTheWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir.path() / "config");
  fs::copy_file(kRegtest, dir.path() / "config" / "regtest.toml");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the checks and before `dir` goes out of scope. The results are collected first and compared
  // afterwards.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const CliRun with_file = run({});
  const CliRun dangling_option = run({"help", "--config"});
  // "--config" and a command word alone: the word is the path, no command is left.
  fs::copy_file(kRegtest, dir.path() / "info");
  const CliRun word_as_path = run({"--config", "info"});
  // With the file gone, even an empty command line fails: the default path is read before the
  // usage text is printed.
  fs::remove(dir.path() / "config" / "regtest.toml");
  const CliRun without_file = run({});
  fs::current_path(previous);

  EXPECT_TRUE(with_file.ok) << with_file.error;
  EXPECT_EQ(with_file.out, usage_text("config/regtest.toml"));
  EXPECT_EQ(dangling_option.out, usage_text("config/regtest.toml"));
  EXPECT_TRUE(word_as_path.ok) << word_as_path.error;
  EXPECT_EQ(word_as_path.out, usage_text("info"));
  EXPECT_FALSE(without_file.ok);
  EXPECT_EQ(without_file.out, "");
  EXPECT_EQ(without_file.error, "failed to read config/regtest.toml: No such file or directory (os error 2)");
}

TEST(RunCliTest, UnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Command words match by exact spelling and case, and an empty word still counts as a command.
  // The first word left after the --config pair decides: "frobnicate" is refused although "help"
  // follows, and a second --config is itself taken for the command.
  const Case cases[] = {
      {{"--config", kRegtest, ""}, "unknown command "},
      {{"--config", kRegtest, "HELP"}, "unknown command HELP"},
      {{"--config", kRegtest, "Help"}, "unknown command Help"},
      {{"--config", kRegtest, "-h"}, "unknown command -h"},
      {{"--config", kRegtest, "he"}, "unknown command he"},
      {{"--config", kRegtest, "--config", kRegtest}, "unknown command --config"},
      {{"frobnicate", "--config", kRegtest, "help"}, "unknown command frobnicate"},
  };
  for (const Case& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST(RunCliTest, ConfigurationIsLoadedBeforeTheCommandWord) {
  TempDir dir;
  const fs::path bad = dir.path() / "duty.toml";
  std::ofstream(bad) << regtest_with("duty_cycle_percent = 100", "duty_cycle_percent = 0");
  // A known word and an unknown one give the same configuration error, which shows that the word
  // has not been examined yet.
  for (const char* word : {"help", "--help", "frobnicate"}) {
    const CliRun r = run({"--config", bad.string(), word});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "invalid duty cycle");
    EXPECT_EQ(r.out, "");
  }
  const CliRun missing = run({"--config", "no/such.toml", "help"});
  EXPECT_EQ(missing.error, "failed to read no/such.toml: No such file or directory (os error 2)");
}

TEST(CommandTableTest, ArgumentsOfARow) {
  // The handler can be null because the row is used for argument resolution alone and is never
  // dispatched. With two words, the missing fee becomes "0.00001" and the missing memo becomes
  // nullopt. With fewer than two, a required argument is absent and the usage text is the error.
  const CommandRow row{"demo",
                       {{"to", ArgKind::Required, {}},
                        {"amount", ArgKind::Required, {}},
                        {"fee", ArgKind::Defaulted, "0.00001"},
                        {"memo", ArgKind::Optional, {}}},
                       "usage: demo <to> <amount> [fee] [memo]",
                       nullptr};
  using Args = std::vector<std::optional<std::string>>;
  const std::vector<std::string> none;
  const std::vector<std::string> one{"x"};
  const std::vector<std::string> two{"x", "5"};
  const std::vector<std::string> all{"x", "5", "", "m", "ignored"};
  EXPECT_EQ(resolve_args(row, none).error().chain(), "usage: demo <to> <amount> [fee] [memo]");
  EXPECT_EQ(resolve_args(row, one).error().chain(), "usage: demo <to> <amount> [fee] [memo]");
  EXPECT_EQ(resolve_args(row, two).value(), (Args{"x", "5", "0.00001", std::nullopt}));
  // A present argument is passed as typed, an empty text included.
  EXPECT_EQ(resolve_args(row, all).value(), (Args{"x", "5", "", "m"}));

  EXPECT_EQ(required_arg(std::nullopt, "usage: x").error().chain(), "usage: x");
  EXPECT_EQ(required_arg(std::string(), "usage: x").value(), "");
  EXPECT_EQ(unknown_command_error("send ").message(), "unknown command send ");
}

// ---- The real executable --------------------------------------------------

struct Process {
  int status;
  std::string out;
  std::string err;
};

// The cd makes relative paths, the default configuration included, resolve inside `cwd`. `args` is
// left unquoted so that the shell splits it into words. Output goes to two files in `cwd`, which
// are removed after reading so the next run starts without them.
Process run_daxd(const fs::path& cwd, const std::string& args) {
  const std::string command =
      "cd '" + cwd.string() + "' && '" + std::string(DAXD_PATH) + "' " + args + " >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  // WEXITSTATUS has a meaning only after a normal exit; -1 marks a shell that ended in another way
  // and matches none of the expected statuses.
  Process p{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(cwd / "stdout.txt"), slurp(cwd / "stderr.txt")};
  fs::remove(cwd / "stdout.txt");
  fs::remove(cwd / "stderr.txt");
  return p;
}

TEST(DaxdProcessTest, ExitStatusAndStreams) {
  TempDir dir;
  Process p = run_daxd(dir.path(), "");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "error: failed to read config/regtest.toml: No such file or directory (os error 2)\n");

  fs::create_directories(dir.path() / "config");
  fs::copy_file(kRegtest, dir.path() / "config" / "regtest.toml");
  p = run_daxd(dir.path(), "");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, usage_text("config/regtest.toml"));
  EXPECT_EQ(p.err, "");

  p = run_daxd(dir.path(), "--config config/regtest.toml --help");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, usage_text("config/regtest.toml"));

  p = run_daxd(dir.path(), "Info");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "error: unknown command Info\n");

  // The last eight characters change along with the prefix, and the expected refusal is for the
  // prefix. The expected line also shows context and cause joined by ": " on stderr.
  std::ofstream(dir.path() / "foreign.toml") << regtest_with("rdax1b8c3d95d6ca1f1ec06541c46617ef09442eaee48dec5723b",
                                                             "tdch4t5o8g73b3dp7s6lg68107v34763kp42035gkcm19d82gr0d3");
  p = run_daxd(dir.path(), "--config foreign.toml help");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "error: invalid kns protocol_address: address prefix mismatch\n");
}

// A file of keys nested tens of thousands deep once ended every command with a
// crash, `help` included; it is refused like any other bad file.
TEST(DaxdProcessTest, DeeplyNestedKeysAreAnError) {
  TempDir dir;
  const std::string valid = slurp(kRegtest);
  std::string dotted = "a";
  for (int i = 0; i < 35000; ++i) dotted += ".a";
  std::string header = "[a";
  for (int i = 0; i < 50000; ++i) header += ".a";
  // The three heads are a dotted key of 35001 parts, a table header of 50001 parts and the same
  // header as an array of tables. The valid file follows each, so the head alone can cause the
  // refusal, and status 1 tells an orderly error from a crash.
  for (const std::string& head : {dotted + " = 1\n", header + "]\n", "[" + header + "]]\n"}) {
    std::ofstream(dir.path() / "deep.toml") << head << valid;
    const Process p = run_daxd(dir.path(), "--config deep.toml help");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err.rfind("error: keys, tables and arrays nest deeper than 256 levels at line 1 column ", 0), 0U)
        << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  }
}

}  // namespace
}  // namespace dax
