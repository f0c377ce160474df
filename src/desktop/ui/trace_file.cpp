#include "ui/trace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace dax::desktop::ui {

namespace {

constexpr std::array<const char*, 9> kKindNames = {"window",     "text",  "button",    "checkbox", "selectable",
                                                   "combo",      "image", "separator", "input"};

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The owner's only: a test reads it, nobody else.
bool write_whole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string draw_trace_lines(const DrawTrace& trace) {
  std::string out;
  for (const TraceItem& item : trace.items()) {
    out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", kKindNames.at(static_cast<std::size_t>(item.kind)),
                       one_line(item.window), one_line(item.label), std::lround(item.min.x), std::lround(item.min.y),
                       std::lround(item.max.x), std::lround(item.max.y), item.enabled ? 1 : 0);
  }
  return out;
}

TraceFile::TraceFile(std::optional<std::string> path) : path_(std::move(path)) {
  if (path_ && path_->empty()) path_.reset();
  if (path_) installed_.emplace(recorder_);
}

void TraceFile::frame_drawn() {
  if (!path_) return;
  // Whole frames only: the reader never sees half of one.
  const std::string temporary = *path_ + ".tmp";
  if (write_whole(temporary, draw_trace_lines(recorder_))) (void)std::rename(temporary.c_str(), path_->c_str());
  recorder_.clear();
}

}  // namespace dax::desktop::ui
