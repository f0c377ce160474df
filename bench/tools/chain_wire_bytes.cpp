// The compact chain of the newcomer benchmark: the bytes of the chain
// messages that carry every block above genesis once, in pages of
// p2p.max_blocks_per_message, as a peer sends them.
// Usage: dax_chain_wire_bytes CONFIG
#include <cstdint>
#include <cstdio>
#include <string>

#include "consensus/config_loader.hpp"
#include "p2p/wire/version_messages.hpp"
#include "p2p/wire/wire_message.hpp"
#include "store/chain_store.hpp"

int main(int argc, char** argv) {
  using namespace dax;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONFIG\n", argv[0]);
    return 2;
  }
  auto config = load_node_config(argv[1]);
  if (!config.ok()) return 1;
  auto state = load_chain_state_shared(config.value());
  if (!state.ok()) {
    std::fprintf(stderr, "load: %s\n", state.error().message().c_str());
    return 1;
  }
  const auto& blocks = state.value()->blocks;
  const std::size_t page = config->p2p.max_blocks_per_message;
  std::size_t total = 0;
  std::string line;
  for (std::size_t from = 1; from < blocks.size(); from += page) {
    line.clear();
    p2p::write_wire_message_json(
        p2p::WireMessage(p2p::build_chain_message(page, blocks, static_cast<std::uint32_t>(from))), line);
    total += line.size() + 1;
  }
  std::printf("%zu\n", total);
  return 0;
}
