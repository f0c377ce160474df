/*
 * Passes each libFuzzer input unchanged to explorer_request and returns 0.
 */
#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dax::fuzz::explorer_request(data, size);
  return 0;
}
