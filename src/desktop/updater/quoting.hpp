// Single-quoted literals in which every quote character, the apostrophe and
// the typographic single quotes U+2018 to U+201B, is doubled: a text read
// back from such a literal is the text given, whatever it holds.
#pragma once

#include <string>
#include <string_view>

namespace dax::desktop {

std::string single_quoted(std::string_view text);

}  // namespace dax::desktop
