/*
 * Walks the kernel's video4linux class directory and turns each node that passes the name, index
 * and name-text checks into a VideoDevice, then sorts the result. Attribute files are read as text
 * and trimmed before they are parsed. A separate helper picks the first usable program from a list
 * of paths and shares nothing with the listing.
 */
#include "platform/desktop/video_devices.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"

namespace dax::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNodePrefix = "video";

// "video12" -> 12; radio, vbi, subdevice and other nodes are not cameras.
std::optional<unsigned> capture_node_number(std::string_view entry) {
  if (!entry.starts_with(kNodePrefix)) return std::nullopt;
  const std::string_view digits = entry.substr(kNodePrefix.size());
  // A leading plus sign is refused before parse_u32 sees it, so "video+1" is no device.
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  auto number = parse_u32(digits);
  if (!number) return std::nullopt;
  return *number;
}

Result<std::string> read_attribute(const fs::path& node, const char* attribute) {
  auto bytes = read_file((node / attribute).string());
  if (!bytes) return std::move(bytes).error();
  return std::string(trim_unicode(*bytes));
}

}  // namespace

Result<std::vector<VideoDevice>> list_video_devices(const std::string& sysfs_root) {
  const fs::path class_dir = fs::path(sysfs_root) / "class" / "video4linux";
  std::error_code error;
  fs::directory_iterator it(class_dir, error);
  if (error) return Error(error.message()).context("cannot list " + class_dir.string());
  std::vector<VideoDevice> devices;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::optional<unsigned> number = capture_node_number(it->path().filename().string());
    if (!number) continue;
    const std::string index = DAX_TRY(read_attribute(it->path(), "index"));
    auto index_value = parse_u32(index);
    if (!index_value) return Error("bad index " + index).context("cannot read " + it->path().string());
    if (*index_value != 0) continue;
    std::string name = DAX_TRY(read_attribute(it->path(), "name"));
    if (name.empty()) continue;
    devices.push_back(VideoDevice{*number, std::move(name)});
  }
  // A failed increment may end the loop through either the end test or the break, so the error is
  // looked at again here; a partial list is never returned.
  if (error) return Error(error.message()).context("cannot list " + class_dir.string());
  // Directory order is unspecified. Comparing numbers puts video2 before video10, which comparing
  // names would not.
  std::sort(devices.begin(), devices.end(),
            [](const VideoDevice& a, const VideoDevice& b) { return a.number < b.number; });
  return devices;
}

std::optional<std::string> first_installed_program(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty() || path.front() != '/') continue;
    std::error_code error;
    // The overload with an error code makes a missing path count as "no" instead of throwing.
    if (!fs::is_regular_file(path, error)) continue;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace dax::platform
