// The project's one JSON module.
//
// Which part is used where:
//  - Reading, of every document and message, is always json::Reader
//    (json_reader.hpp): typed reads in document order with the exact messages
//    and positions that files and peers are told. Records read with
//    read_record; a message whose tag may stand anywhere is checked whole
//    with scan_tagged and its members then read in place with
//    read_tagged_record, as if gathered (read_tagged and a Reader over the
//    gathered json::Value give the same, at the cost of the whole tree).
//  - Records (fixed fields written in declaration order: the consensus
//    records, the chain and wallet files, peer messages, peer files, the node
//    identity, the LAN beacon) are written with json::Writer
//    (json_writer.hpp), compact or indented.
//  - Documents built member by member and written sorted by key (command
//    results, explorer responses) are built as nlohmann::json and written with
//    json::write_sorted (json_document.hpp), never with nlohmann's own dump.
//    nlohmann::json stays for them: its objects keep members sorted by key in whatever order they are added.
//
// A record reader names its fields once and reads each by index:
//
//   constexpr std::string_view kFields[] = {"miner_address"};
//   constexpr json::RecordShape kIdentity{"struct RuntimeIdentity", kFields};
//
//   Result<RuntimeIdentity> read_identity(json::Reader& r) {
//     RuntimeIdentity out;
//     auto field = [&](json::Reader& in, std::size_t) -> Status {
//       out.miner_address = DAX_TRY(in.read_string());
//       return success();
//     };
//     DAX_TRY_STATUS(r.read_record(kIdentity, field));
//     return out;
//   }
//
//   auto identity = json::read_document<RuntimeIdentity>(text, read_identity);
#pragma once

#include "json/json_document.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"
#include "json/json_writer.hpp"
