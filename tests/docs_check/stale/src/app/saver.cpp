// The one file of the code the pages below speak of.
#include <string>

namespace app {

struct Saver {
  void save_now();
};

void Saver::save_now() { std::string name = "saved.json"; }

}  // namespace app
