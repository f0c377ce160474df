/*
 * Passes each libFuzzer input unchanged to chain_files and returns 0.
 */
#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dax::fuzz::chain_files(data, size);
  return 0;
}
