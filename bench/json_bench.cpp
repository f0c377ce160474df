// Parse rate of a chain-like document read into records, in the indented
// layout of the chain file and the compact layout of peer messages: the own
// reader, the fast reader of the chain file, and simdjson alone walking every
// value of the same text (the yardstick).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chain/chain_document_fast.hpp"
#include "chain/chain_json.hpp"
#include "json/json.hpp"

namespace {

using namespace dax;

// Builds one pseudo-random chain, writes it out as JSON text and times how fast that text is
// turned back into data. chain() makes the records once and shares them between the benchmarks;
// write_chain renders them in the layout asked for, and the reading benchmarks do this before
// their timed loop. Each reader then takes the whole text per pass, and the rate is reported in
// bytes of text, so the readers can be compared directly.
struct ChainDoc {
  std::string network;
  std::vector<Block> blocks;
  std::vector<std::pair<OutPoint, CoinRecord>> utxos;
  std::vector<Transaction> mempool;
};

Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
  Bytes b(n);
  // Takes one 64-bit draw per byte and keeps its low 8 bits, so n bytes advance the generator by n
  // steps.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Hash256 random_hash(std::mt19937_64& rng) {
  Hash256 h;
  for (auto& x : h) x = static_cast<std::uint8_t>(rng());
  return h;
}

ChainDoc make_chain(std::size_t blocks) {
  // A fixed seed yields the same chain on every run, which keeps timings comparable between
  // builds.
  std::mt19937_64 rng(7);
  ChainDoc doc;
  doc.network = "regtest";
  // Each block holds a coinbase and three transactions and adds one utxo, so 3,000 blocks give
  // 12,000 transactions and 3,000 utxos. The mempool stays empty.
  for (std::size_t height = 0; height < blocks; ++height) {
    Block b;
    // Braced initialisers are evaluated left to right, so the draws from rng come in a fixed
    // order. As plain function arguments their order would be up to the compiler, and the chain
    // could differ.
    b.header = BlockHeader{1,
                           random_hash(rng),
                           random_hash(rng),
                           static_cast<std::uint32_t>(1700000000 + height),
                           0x207fffff,
                           static_cast<std::uint32_t>(rng())};
    Transaction coinbase;
    coinbase.inputs.push_back(TxIn{null_outpoint(), random_bytes(rng, 8), 0xFFFFFFFF});
    coinbase.outputs.push_back(TxOut{5000000000, random_bytes(rng, 25)});
    b.transactions.push_back(coinbase);
    for (int t = 0; t < 3; ++t) {
      Transaction tx;
      for (int i = 0; i < 2; ++i)
        tx.inputs.push_back(
            TxIn{OutPoint{random_hash(rng), static_cast<std::uint32_t>(i)}, random_bytes(rng, 107), 0xFFFFFFFF});
      for (int o = 0; o < 2; ++o) tx.outputs.push_back(TxOut{rng() % 100000000000, random_bytes(rng, 25)});
      b.transactions.push_back(tx);
    }
    // The coin repeats the coinbase output, but its outpoint is a fresh random hash that matches
    // no transaction. Like the unlinked block headers, this is enough for parsing but not for
    // validation.
    doc.utxos.push_back(
        {OutPoint{random_hash(rng), 0}, CoinRecord{coinbase.outputs[0], static_cast<std::uint32_t>(height), true}});
    doc.blocks.push_back(std::move(b));
  }
  return doc;
}

std::string write_chain(const ChainDoc& doc, json::Layout layout) {
  std::string out;
  json::Writer w(out, layout);
  w.begin_object();
  w.key("network");
  w.string(doc.network);
  w.key("blocks");
  w.begin_array();
  for (const Block& b : doc.blocks) write_json(w, b);
  w.end_array();
  w.key("utxos");
  w.begin_array();
  for (const auto& [outpoint, coin] : doc.utxos) {
    w.begin_object();
    w.key("outpoint");
    write_json(w, outpoint);
    w.key("coin");
    write_json(w, coin);
    w.end_object();
  }
  w.end_array();
  w.key("mempool");
  w.begin_array();
  for (const Transaction& tx : doc.mempool) write_json(w, tx);
  w.end_array();
  w.end_object();
  return out;
}

// The position of a name here is the index k that the field callbacks in read_chain switch on: 0
// is network, 3 is mempool. Reordering the names means changing those callbacks too.
constexpr std::string_view kDocFields[] = {"network", "blocks", "utxos", "mempool"};
constexpr json::RecordShape kDoc{"struct PersistedChainState", kDocFields};
constexpr std::string_view kUtxoFields[] = {"outpoint", "coin"};
constexpr json::RecordShape kUtxo{"struct PersistedUtxo", kUtxoFields};

// The lambdas capture doc by reference and append each finished record to it, so blocks, coins and
// transactions go straight into their vectors with no generic value tree in between.
Result<ChainDoc> read_chain(json::Reader& r) {
  ChainDoc doc;
  auto block = [&](json::Reader& in) -> Status {
    doc.blocks.push_back(DAX_TRY(read_block_json(in)));
    return success();
  };
  auto utxo = [&](json::Reader& in) -> Status {
    // A fresh pair for each array element; the inner callback fills one half per field, and the
    // pair is moved into doc only after the whole record has been read.
    std::pair<OutPoint, CoinRecord> entry;
    auto field = [&](json::Reader& m, std::size_t k) -> Status {
      if (k == 0) {
        entry.first = DAX_TRY(read_outpoint_json(m));
      } else {
        entry.second = DAX_TRY(read_coin_record_json(m));
      }
      return success();
    };
    DAX_TRY_STATUS(in.read_record(kUtxo, field));
    doc.utxos.push_back(std::move(entry));
    return success();
  };
  auto tx = [&](json::Reader& in) -> Status {
    doc.mempool.push_back(DAX_TRY(read_transaction_json(in)));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: doc.network = DAX_TRY(in.read_string()); return success();
      case 1: return in.read_seq(block);
      case 2: return in.read_seq(utxo);
      default: return in.read_seq(tx);
    }
  };
  DAX_TRY_STATUS(r.read_record(kDoc, field));
  return doc;
}

// The library may call a benchmark function several times to settle its iteration count; the
// static keeps those calls from generating the chain again.
const ChainDoc& chain() {
  static const ChainDoc doc = make_chain(3000);
  return doc;
}

void BM_ReadChainIntoRecords(benchmark::State& state, json::Layout layout) {
  const std::string text = write_chain(chain(), layout);
  for (auto _ : state) {
    auto doc = json::read_document<ChainDoc>(text, read_chain);
    // Comparing block counts catches a reader that reports success but stopped early, which would
    // otherwise look fast.
    if (!doc.ok() || doc->blocks.size() != chain().blocks.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
}

// Builds the generic value tree only, without turning it into records, so its time is not that of
// a full chain load.
void BM_ParseChainIntoValue(benchmark::State& state) {
  const std::string text = write_chain(chain(), json::Layout::Indented);
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteChain(benchmark::State& state, json::Layout layout) {
  // Lives outside the loop because the text is destroyed at the end of each pass, while the byte
  // rate is worked out afterwards.
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = write_chain(chain(), layout);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_FastReadChainIntoRecords(benchmark::State& state, json::Layout layout) {
  const std::string text = write_chain(chain(), layout);
  for (auto _ : state) {
    auto doc = read_chain_document_fast(text);
    if (!doc || doc->blocks.size() != chain().blocks.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every value visited: numbers read, strings seen raw, nothing kept.
simdjson::error_code visit(simdjson::ondemand::value v, std::uint64_t& sum) {
  simdjson::ondemand::json_type type;
  // Asking for the type only looks at the start of the value and does not consume it, so the typed
  // get below can still read it.
  if (auto e = v.type().get(type)) return e;
  switch (type) {
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array a;
      if (auto e = v.get_array().get(a)) return e;
      for (auto item : a) {
        simdjson::ondemand::value x;
        if (auto e = item.get(x)) return e;
        if (auto e = visit(x, sum)) return e;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object o;
      if (auto e = v.get_object().get(o)) return e;
      for (auto field : o) {
        simdjson::ondemand::field f;
        // get is called on an rvalue because it moves the field out of its result. The key is
        // passed over and only the value is visited.
        if (auto e = std::move(field).get(f)) return e;
        if (auto e = visit(f.value(), sum)) return e;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::number: {
      std::uint64_t n = 0;
      // Accepts unsigned integers only; a negative number or a fraction would end the walk with an
      // error.
      if (auto e = v.get_uint64().get(n)) return e;
      sum += n;
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::string: {
      simdjson::ondemand::raw_json_string raw;
      if (auto e = v.get_raw_json_string().get(raw)) return e;
      // The raw pointer stands just after the opening quote, so "regtest" adds 114 for its r, and
      // an empty string adds its closing quote instead of reading past the text.
      sum += static_cast<unsigned char>(*raw.raw());
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::boolean: {
      bool b = false;
      if (auto e = v.get_bool().get(b)) return e;
      sum += b;
      return simdjson::SUCCESS;
    }
    // Null is what remains; only the error code is passed on, not the bool.
    default: return v.is_null().error();
  }
}

void BM_SimdjsonWalkChain(benchmark::State& state, json::Layout layout) {
  // simdjson reads in wide blocks that may run past the end of the text, so it needs the spare
  // bytes that padded_string allocates.
  const simdjson::padded_string text(write_chain(chain(), layout));
  for (auto _ : state) {
    // A parser of its own each time, as the fast reader and a fresh process have.
    simdjson::ondemand::parser parser;
    std::uint64_t sum = 0;
    simdjson::ondemand::document doc;
    simdjson::ondemand::value root;
    // The order matters: root is a view into doc, which in turn relies on parser and text, and the
    // || chain stops at the first error.
    if (parser.iterate(text).get(doc) || doc.get_value().get(root) || visit(root, sum))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The second argument becomes a suffix of the benchmark's name, as in
// BM_ReadChainIntoRecords/indented, and the third is passed as its layout.
BENCHMARK_CAPTURE(BM_ReadChainIntoRecords, indented, json::Layout::Indented)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadChainIntoRecords, compact, json::Layout::Compact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastReadChainIntoRecords, indented, json::Layout::Indented)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastReadChainIntoRecords, compact, json::Layout::Compact)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonWalkChain, indented, json::Layout::Indented)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimdjsonWalkChain, compact, json::Layout::Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChainIntoValue)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteChain, indented, json::Layout::Indented)->Unit(benchmark::kMillisecond);

}  // namespace
