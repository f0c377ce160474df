/*
 * Passes each libFuzzer input unchanged to desktop_files and returns 0.
 */
#include "desktop_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dax::fuzz::desktop_files(data, size);
  return 0;
}
