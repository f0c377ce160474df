// The yardstick of the chain-command benchmark: a fast JSON parser reads the
// file in one piece and builds its document tree, and nothing more.
// Usage: dax_reference_parse FILE
#include <rapidjson/document.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (std::fread(text.data(), 1, text.size(), f) != text.size()) return 1;
  std::fclose(f);
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return 1;
  std::printf("%zu members\n", static_cast<std::size_t>(doc.MemberCount()));
  return 0;
}
