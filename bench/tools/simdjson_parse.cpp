// The yardstick of the whole-process benchmarks: a fast on-demand JSON parser
// reads the file in one piece and visits every value in it (strings unescaped,
// numbers converted), and nothing more. On-demand parsing is lazy, so a value
// left unvisited would go unparsed. Built for this machine's instruction set
// (CMakeLists.txt), as the parser is compiled into the program.
// Usage: dax_simdjson_parse FILE
#include <simdjson.h>

#include <cstdint>
#include <cstdio>

namespace {

struct Counts {
  std::uint64_t values = 0;
  std::uint64_t string_bytes = 0;
};

simdjson::error_code visit(simdjson::ondemand::value value, Counts& counts);

simdjson::error_code visit_array(simdjson::ondemand::array array, Counts& counts) {
  for (auto element : array) {
    simdjson::ondemand::value value;
    if (auto error = element.get(value)) return error;
    if (auto error = visit(value, counts)) return error;
  }
  return simdjson::SUCCESS;
}

simdjson::error_code visit_object(simdjson::ondemand::object object, Counts& counts) {
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return error;
    counts.string_bytes += key.size();
    simdjson::ondemand::value value;
    if (auto error = field.value().get(value)) return error;
    if (auto error = visit(value, counts)) return error;
  }
  return simdjson::SUCCESS;
}

simdjson::error_code visit(simdjson::ondemand::value value, Counts& counts) {
  ++counts.values;
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (auto error = value.get_object().get(object)) return error;
      return visit_object(object, counts);
    }
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (auto error = value.get_array().get(array)) return error;
      return visit_array(array, counts);
    }
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      if (auto error = value.get_string().get(text)) return error;
      counts.string_bytes += text.size();
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::number: {
      simdjson::ondemand::number number;
      return value.get_number().get(number);
    }
    case simdjson::ondemand::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag);
    }
    case simdjson::ondemand::json_type::null: return value.is_null().error();
  }
  return simdjson::INCORRECT_TYPE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  simdjson::padded_string text;
  if (simdjson::padded_string::load(argv[1]).get(text)) return 1;
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(text).get(doc)) return 1;
  simdjson::ondemand::object root;
  if (doc.get_object().get(root)) return 1;
  Counts counts;
  if (visit_object(root, counts)) return 1;
  std::printf("%llu values, %llu string bytes\n", static_cast<unsigned long long>(counts.values),
              static_cast<unsigned long long>(counts.string_bytes));
  return 0;
}
