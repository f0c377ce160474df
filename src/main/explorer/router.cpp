/*
 * Takes one HTTP request from its bytes to the finished response. The method is checked first, so
 * the chain is loaded and indexed for GET alone; the path then selects a document builder.
 * Builders return a document or an error, and `answer` turns either one into JSON with its status.
 * The request works on a single chain state throughout, so the parts of a document drawn from the
 * chain agree with each other.
 */
#include "main/explorer/router.hpp"

#include "build_settings.hpp"
#include "main/explorer/address_document.hpp"
#include "main/explorer/block_documents.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/kns_documents.hpp"
#include "main/explorer/search_document.hpp"
#include "main/explorer/transaction_endpoints.hpp"
#include "util/text.hpp"

namespace dax::explorer {
namespace {

Json index_document(const NodeConfig& config) {
  Json doc = Json::object();
  doc["endpoints"] = Json::array({
      "/api/v1/summary",
      "/api/v1/blocks?limit=25&offset=0",
      "/api/v1/block/<height-or-hash>",
      "/api/v1/tx/<txid>",
      "/api/v1/address/<address>?limit=25&offset=0",
      "/api/v1/search?q=<height|hash|txid|address>",
      "/api/v1/mempool",
      "/api/v1/kns?limit=25&offset=0",
      "/api/v1/kns/<name.dax>",
      "/api/v1/resolve/<name.dax>",
  });
  doc["network"] = config.network.name;
  doc["service"] = "Daxium Zavo Explorer API";
  doc["version"] = build::kVersion;
  return doc;
}

Json health_document(const RequestChain& chain) {
  Json doc = Json::object();
  const auto blocks = chain.blocks();
  // With no blocks, size() - 1 would wrap to a huge index, so a text of 64 zeros stands in for the
  // hash.
  doc["bestblockhash"] = blocks.empty() ? std::string(64, '0') : hash_text(chain.block_hash(blocks.size() - 1));
  doc["height"] = chain.tip_height();
  doc["network"] = chain.config().network.name;
  doc["ok"] = true;
  return doc;
}

// A missing key and an empty value look the same to the caller.
std::string query_value(const QueryMap& query, const std::string& key) {
  const auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

Result<Json> route(std::string_view path, const QueryMap& query, const RequestChain& chain,
                   const ExplorerContext& context) {
  const NodeConfig& config = chain.config();
  // Slashes at the end are removed before routing, so "/" arrives here as an empty path.
  if (path.empty() || path == "/api" || path == "/api/v1") return index_document(config);
  if (path == "/health" || path == "/api/v1/health") return health_document(chain);
  if (path == "/api/v1/summary") return api_summary(chain, context.survey);
  if (path == "/api/v1/blocks") return api_blocks(chain, read_page_params(query));
  if (path == "/api/v1/search") {
    // A missing or blank `q` reaches the search as empty text, which it answers with an error.
    const std::string q = query_value(query, "q");
    return api_search(chain, trim_unicode(q));
  }
  if (path == "/api/v1/mempool") return api_mempool(chain);
  if (path == "/api/v1/kns") return api_kns_list(chain, read_page_params(query));

  // Matching is done on the path as sent and decoding on the remainder, so an encoded slash stays
  // within the value. A prefix with nothing after it does not match at all: its final slash has
  // been stripped, and "/api/v1/tx/" ends as an unknown endpoint.
  auto rest_after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!path.starts_with(prefix)) return std::nullopt;
    return percent_decode(path.substr(prefix.size()));
  };
  if (auto rest = rest_after("/api/v1/block/")) return api_block(chain, *rest);
  if (auto rest = rest_after("/api/v1/tx/")) return api_tx(chain, *rest);
  if (auto rest = rest_after("/api/v1/address/")) return api_address(chain, *rest, read_page_params(query));
  if (auto rest = rest_after("/api/v1/kns/")) return api_kns_name(chain, *rest);
  // Gives the same document as the "/kns/" path.
  if (auto rest = rest_after("/api/v1/resolve/")) return api_kns_name(chain, *rest);
  // Goes out with status 400, like other errors that pass through `answer`.
  return Error("unknown explorer endpoint");
}

std::string answer(const Result<Json>& result) {
  if (result.ok()) return json_response(200, result.value());
  return json_response(400, error_document(result.error().message()));
}

}  // namespace

std::string explorer_response(std::string_view request_bytes, const ExplorerContext& context) {
  // Bytes beyond the buffer size are ignored even if the caller passes more.
  const std::string_view first_read = request_bytes.substr(0, std::min(request_bytes.size(), kRequestBufferBytes));
  const RequestLine line = parse_request_line(first_read);
  // Preflight requests are answered before the chain is touched. Methods are compared exactly, so
  // "get" is refused below.
  if (line.method == "OPTIONS") return http_response(204, "application/json", "{}");
  if (line.method != "GET") return json_response(405, error_document("method_not_allowed"));

  // `target` and `path` are views into `line`, which must live until routing is done.
  const std::string_view target = line.target;
  const auto question = target.find('?');
  // Without a question mark the position is npos and the whole target is the path.
  std::string_view path = target.substr(0, question);
  const QueryMap query = question == std::string_view::npos ? QueryMap{} : parse_query(target.substr(question + 1));

  auto loaded = context.load_chain(context.config);
  if (!loaded.ok()) return answer(std::move(loaded).error());
  std::shared_ptr<const ChainState> state = std::move(loaded).value();
  // Just one branch runs, so the state is moved once. A cache can hand out an index for several
  // requests; without one the index is built for this request.
  std::shared_ptr<const ChainIndex> index = context.indexes != nullptr
                                                ? context.indexes->index_for(context.config, std::move(state))
                                                : std::make_shared<const ChainIndex>(context.config, std::move(state));

  while (path.ends_with('/')) path.remove_suffix(1);
  // Made outside the try block and kept until the answer is written, since the builders read
  // blocks and hashes through it.
  const RequestChain chain(context.config, std::move(index));
  try {
    return answer(route(path, query, chain, context));
  } catch (const nlohmann::json::exception& e) {
    // Building a document from the library's values cannot fail; should it,
    // the client still gets a well-formed answer.
    return answer(Error(e.what()));
  }
}

}  // namespace dax::explorer
