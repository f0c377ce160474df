/*
 * Puts a file's content under a free name beside it, by renaming or by writing a copy. Both
 * functions try numbers 0 to 999 in order and stop at the first name they can take; any failure
 * other than a taken name ends the search at once.
 */
#include "core/kept_copies.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"

namespace dax::desktop {
namespace {

constexpr int kMaxCopies = 1000;

std::string copy_name(const std::string& path, std::string_view suffix, int number) {
  // Number 0 is the bare suffix, so "a.toml" with ".bak" gives "a.toml.bak", then "a.toml.bak.1".
  if (number == 0) return fmt::format("{}{}", path, suffix);
  return fmt::format("{}{}.{}", path, suffix, number);
}

Error no_free_name(const std::string& path, std::string_view suffix) {
  return Error(fmt::format("no free name for a copy of {} ({} to {}.{} are taken)", path, copy_name(path, suffix, 0),
                           copy_name(path, suffix, 0), kMaxCopies - 1),
               ErrorKind::Io, Fault::Own);
}

}  // namespace

Result<std::string> move_aside(const std::string& path, std::string_view suffix) {
  for (int n = 0; n < kMaxCopies; ++n) {
    std::string name = copy_name(path, suffix, n);
    if (DAX_TRY(platform::rename_no_replace(path, name))) return name;
  }
  return no_free_name(path, suffix);
}

Result<std::string> keep_copy(const std::string& path, std::string_view bytes, std::string_view suffix) {
  for (int n = 0; n < kMaxCopies; ++n) {
    std::string name = copy_name(path, suffix, n);
    if (DAX_TRY(platform::write_new_file(name, bytes, 0600))) return name;
    // Saving the same bytes again therefore adds no copy; a taken name that cannot be read counts
    // as different.
    Result<std::string> there = platform::read_file(name);
    if (there.ok() && *there == bytes) return name;
  }
  return no_free_name(path, suffix);
}

}  // namespace dax::desktop
