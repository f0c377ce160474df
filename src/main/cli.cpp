/*
 * Turns the process arguments into one command run and one exit status. The texts are checked as
 * UTF-8, the configuration path is cut out of them, and the configuration is loaded and validated
 * before the first remaining word is looked up. The handler of the row found gets the resolved
 * arguments. A failing step ends the run, and its error travels back to daemon_main, which prints
 * it.
 */
#include "cli.hpp"

#include <iostream>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "commands.hpp"
#include "consensus/config_loader.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

// The arguments after the program path, as UTF-8 texts.
Result<std::vector<std::string>> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string text(argv[i]);
    if (!is_valid_utf8(text)) return Error(fmt::format("argument {} is not valid Unicode", i));
    args.push_back(std::move(text));
  }
  return args;
}

}  // namespace

CommandLine split_config_option(std::vector<std::string> args) {
  CommandLine line{kDefaultConfigPath, {}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--config") continue;
    // Only the first "--config" is the option; a later one stays an ordinary word.
    std::size_t end = i + 1;
    // A trailing "--config" is dropped and the default path stays. With "--config a.toml mine 5"
    // the path becomes a.toml and the words are mine and 5.
    if (end < args.size()) {
      line.config_path = args[end];
      ++end;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(end));
    break;
  }
  line.words = std::move(args);
  return line;
}

Status run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const CommandLine line = split_config_option(args);
  // Every command, the usage text included, needs a configuration that loads.
  const NodeConfig config = DAX_TRY(load_node_config(line.config_path));
  DAX_TRY_STATUS(validate_node_config(config));

  if (line.words.empty()) {
    print_usage(out, line.config_path);
    return success();
  }
  const std::string& word = line.words.front();
  const CommandRow* row = find_command(word);
  if (row == nullptr) return unknown_command_error(word);
  auto rest = std::span<const std::string>(line.words).subspan(1);
  // A bad argument ends the run here, before the handler starts. The context refers to locals of
  // this function, so a handler must not keep it.
  CommandContext ctx{config, line.config_path, DAX_TRY(resolve_args(*row, rest)), out, err};
  return row->handler(ctx);
}

int daemon_main(int argc, char** argv) {
  Status status = [&]() -> Status {
    std::vector<std::string> args = DAX_TRY(process_arguments(argc, argv));
    return run_cli(args, std::cout, std::cerr);
  }();
  std::cout.flush();
  if (status.ok()) return 0;
  std::cerr << "error: " << status.error().chain() << "\n";
  std::cerr.flush();
  return 1;
}

}  // namespace dax
