#include "ui/trace_file.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace dax::desktop::ui {

namespace {

constexpr std::array<const char*, 9> kKindNames = {"window", "text",  "button",    "checkbox", "selectable",
                                                   "combo",  "image", "separator", "input"};

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::string draw_trace_lines(const DrawTrace& trace) {
  std::string out;
  for (const TraceItem& item : trace.items()) {
    out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", kKindNames.at(static_cast<std::size_t>(item.kind)),
                       one_line(item.window), one_line(item.label), std::lround(item.min.x), std::lround(item.min.y),
                       std::lround(item.max.x), std::lround(item.max.y), item.enabled ? 1 : 0, item.focused ? 1 : 0);
  }
  return out;
}

TraceFile::TraceFile(std::optional<std::string> path) : path_(std::move(path)) {
  if (path_ && path_->empty()) path_.reset();
  if (path_) installed_.emplace(recorder_);
}

void TraceFile::frame_drawn() {
  if (!path_) return;
  // Whole frames only: the reader never sees half of one. The owner's only:
  // a test reads it, nobody else. A frame whose trace cannot be written is
  // left out.
  (void)platform::replace_file(*path_, *path_ + ".tmp", draw_trace_lines(recorder_), 0600,
                               platform::Durability::Unsynced);
  recorder_.clear();
}

}  // namespace dax::desktop::ui
