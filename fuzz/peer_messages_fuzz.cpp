/*
 * Hands libFuzzer's bytes to peer_messages; returning zero accepts the input.
 */
#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dax::fuzz::peer_messages(data, size);
  return 0;
}
