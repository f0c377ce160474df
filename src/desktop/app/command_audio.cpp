#include "app/command_audio.hpp"

#include <optional>
#include <string>

namespace dax::desktop {
namespace {

// An alias is one word: no blanks, no quotes.
bool is_alias(std::string_view text) {
  if (text.empty()) return false;
  return text.find_first_of(" \t\r\n\"") == std::string_view::npos;
}

// The alias of "<verb> <alias><tail>", when the command has exactly that form.
std::optional<std::string> alias_between(std::string_view command, std::string_view verb, std::string_view tail) {
  if (!command.starts_with(verb) || !command.ends_with(tail)) return std::nullopt;
  if (command.size() < verb.size() + tail.size()) return std::nullopt;
  std::string_view alias = command.substr(verb.size(), command.size() - verb.size() - tail.size());
  if (!is_alias(alias)) return std::nullopt;
  return std::string(alias);
}

struct OpenCommand {
  std::string path;
  std::string alias;
};

// The path may hold blanks (and even quotes); the alias is what follows the
// last "\" type mpegvideo alias ".
std::optional<OpenCommand> parse_open(std::string_view command) {
  constexpr std::string_view kHead = "open \"";
  constexpr std::string_view kMiddle = "\" type mpegvideo alias ";
  if (!command.starts_with(kHead)) return std::nullopt;
  const std::size_t middle = command.rfind(kMiddle);
  if (middle == std::string_view::npos || middle <= kHead.size()) return std::nullopt;
  std::string_view path = command.substr(kHead.size(), middle - kHead.size());
  std::string_view alias = command.substr(middle + kMiddle.size());
  if (!is_alias(alias)) return std::nullopt;
  return OpenCommand{std::string(path), std::string(alias)};
}

}  // namespace

unsigned CommandAudioDevice::send_command(std::string_view command) {
  if (command.starts_with("open ")) {
    auto open = parse_open(command);
    return open ? player_.open(open->alias, open->path) : kUnknownSoundCommand;
  }
  if (auto alias = alias_between(command, "close ", "")) return player_.close(*alias);
  if (auto alias = alias_between(command, "stop ", "")) return player_.stop(*alias);
  if (auto alias = alias_between(command, "seek ", " to start")) return player_.rewind(*alias);
  if (auto alias = alias_between(command, "play ", " from 0")) return player_.play(*alias);
  return kUnknownSoundCommand;
}

namespace {

class SystemAudioDevice final : public AudioDevice {
 public:
  unsigned send_command(std::string_view command) override { return device_.send_command(command); }

 private:
  platform::Mp3Player player_;  // before the device that uses it
  CommandAudioDevice device_{player_};
};

}  // namespace

std::shared_ptr<AudioDevice> make_system_audio_device() { return std::make_shared<SystemAudioDevice>(); }

}  // namespace dax::desktop
