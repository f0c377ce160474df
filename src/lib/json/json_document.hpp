// Documents built member by member (command results, explorer responses) are
// held as nlohmann::json, whose objects keep their members sorted by key in
// byte order, and written through this module's writer, so that their strings
// and layout are those of every other document. Nothing is parsed with
// nlohmann::json.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "json/json_writer.hpp"

namespace dax::json {

void write_sorted(Writer& writer, const nlohmann::json& doc);
std::string write_sorted(const nlohmann::json& doc, Layout layout);

}  // namespace dax::json
