#include "window/window_main.hpp"

#include <cstdio>

namespace dax::desktop {

int desktop_main(int /*argc*/, char** /*argv*/) {
  std::fputs("Error: window not built yet\n", stderr);
  return 1;
}

}  // namespace dax::desktop
