// The draw trace of the running program, for the window tests: with the
// environment variable DAX_CORE_DRAW_TRACE naming a file, every frame's trace
// replaces that file, one item a line. The program without it records nothing.
#pragma once

#include <optional>
#include <string>

#include "ui/trace.hpp"

namespace dax::desktop::ui {

inline constexpr const char* kDrawTraceVariable = "DAX_CORE_DRAW_TRACE";

// One line per item, its fields parted by tabs: kind, window, label, left,
// top, right, bottom, 1 or 0 for enabled, and 1 or 0 for holding the
// keyboard focus; tabs and line feeds in texts
// become spaces.
std::string draw_trace_lines(const DrawTrace& trace);

class TraceFile {
 public:
  explicit TraceFile(std::optional<std::string> path);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  // After a frame's views: writes their trace and starts the next one.
  void frame_drawn();

 private:
  std::optional<std::string> path_;
  DrawTrace recorder_;
  std::optional<ScopedTrace> installed_;
};

}  // namespace dax::desktop::ui
