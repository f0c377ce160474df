// Fuzz targets: each feeds arbitrary bytes to one parser of outside input and
// must return without crashing, hanging or leaking, whatever the bytes.
// fuzz/<name>_fuzz.cpp wraps one for libFuzzer; the test suite runs them all
// on generated inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_document_fast.hpp"

namespace dax::fuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
  std::string_view name;
  Target run;
};

// The configuration file (TOML), reader and validation rules.
void config_text(const std::uint8_t* data, std::size_t size);
// Address, amount, name, bits and marker texts typed by users or found in outputs.
void value_texts(const std::uint8_t* data, std::size_t size);

// Any bytes to the JSON value parser, every record reader of the chain and
// the tagged reader; what reads must write and read back alike.
void json_documents(const std::uint8_t* data, std::size_t size);
// A peer's line: the wire message reader (a chain page its fast reader takes
// read alike by the exact one), the address check and the printing of peer
// text.
void wire_message(const std::uint8_t* data, std::size_t size);

// A chain document to the fast reader: what it accepts, the exact reader
// reads alike, and its read in stretches accepts and reads alike.
void chain_document_fast(const std::uint8_t* data, std::size_t size);
// Whether the exact reader accepts `text` and reads `fast` from it (a
// repeated unspent output refused as the exact reader refuses it).
bool agrees_with_exact_reader(std::string_view text, const ChainDocumentParts& fast);

// A LAN datagram: the beacon reader, its round trip and the acceptance tests.
void beacon(const std::uint8_t* data, std::size_t size);

// Run by the smoke test on generic texts and their mutations.
const std::vector<NamedTarget>& all_targets();

// The doors whose inputs begin with a byte that picks a part of the door;
// the smoke test runs them on their own seeds (fuzz/seeds/<name>_fuzz/) and
// mutations of those.

// A client's first read to the explorer: the request line, the query, the
// paging and the routes over the small chain (small_chain.hpp).
void explorer_request(const std::uint8_t* data, std::size_t size);
// "chain.image" (its body, decoded) and "chain.checked" beside a
// "chain.json": a load gives the file's state whatever they hold.
void chain_files(const std::uint8_t* data, std::size_t size);
// The whole image that chain_files decodes for an image body: the body under
// the writer's header, keyed by kImageKey.
inline constexpr std::string_view kImageKey = "fuzz image key";
std::string framed_chain_image(std::string_view body);
// "wallet.json" and its keys, "peers.json", "peer-registry.json", "node_id"
// and "node-identity.json", read from the data directory.
void node_files(const std::uint8_t* data, std::size_t size);
// Wire messages, one per line, through a whole conversation's handling over
// the small chain.
void peer_messages(const std::uint8_t* data, std::size_t size);

const std::vector<NamedTarget>& seeded_targets();

}  // namespace dax::fuzz
