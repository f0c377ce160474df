/*
 * Walks a finished nlohmann::json tree depth first and replays it as calls on the module's Writer,
 * which alone decides layout and string form. The string overload supplies the buffer and the
 * Writer, then runs the same walk, so nested values and whole documents come out alike.
 */
#include "json/json_document.hpp"

namespace dax::json {

void write_sorted(Writer& writer, const nlohmann::json& doc) {
  switch (doc.type()) {
    case nlohmann::json::value_t::null:
    // A discarded value, nlohmann's mark for a failed parse, has no JSON form and is written as
    // null.
    case nlohmann::json::value_t::discarded: writer.null(); break;
    case nlohmann::json::value_t::boolean: writer.boolean(doc.get_ref<const bool&>()); break;
    case nlohmann::json::value_t::number_integer:
      writer.i64(doc.get_ref<const nlohmann::json::number_integer_t&>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      writer.u64(doc.get_ref<const nlohmann::json::number_unsigned_t&>());
      break;
    case nlohmann::json::value_t::number_float: writer.f64(doc.get_ref<const nlohmann::json::number_float_t&>()); break;
    case nlohmann::json::value_t::string: writer.string(doc.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: {
      const auto& bin = doc.get_ref<const nlohmann::json::binary_t&>();
      // The bytes are passed on without the binary value's subtype.
      writer.bytes(ByteView(bin.data(), bin.size()));
      break;
    }
    case nlohmann::json::value_t::array:
      writer.begin_array();
      for (const auto& item : doc.get_ref<const nlohmann::json::array_t&>()) write_sorted(writer, item);
      writer.end_array();
      break;
    case nlohmann::json::value_t::object:
      writer.begin_object();
      // The sorted output comes from this iteration order; nothing is sorted here.
      for (const auto& [key, value] : doc.get_ref<const nlohmann::json::object_t&>()) {
        writer.key(key);
        write_sorted(writer, value);
      }
      writer.end_object();
      break;
  }
}

std::string write_sorted(const nlohmann::json& doc, Layout layout) {
  std::string out;
  Writer writer(out, layout);
  write_sorted(writer, doc);
  return out;
}

}  // namespace dax::json
