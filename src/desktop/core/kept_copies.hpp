// What the program would otherwise lose goes beside the file it came from: a
// settings file it cannot read, a configuration that setup replaces. The copy
// takes the first free name of "<file><suffix>", "<file><suffix>.1",
// "<file><suffix>.2", ..., so no earlier copy is ever replaced.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace dax::desktop {

// Renames the file (or whatever is at `path`) to the first free name; the
// name it now has.
Result<std::string> move_aside(const std::string& path, std::string_view suffix);

// Writes `bytes`, what `path` holds now, to the first free name, owner-only;
// a name on the way that holds exactly these bytes already is the copy. The
// copy's name.
Result<std::string> keep_copy(const std::string& path, std::string_view bytes, std::string_view suffix);

}  // namespace dax::desktop
