// Fuzz entry for the explorer's request handling: the bytes are a client's
// first read, answered over the small chain as the server would answer them.
#include <memory>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/router.hpp"
#include "small_chain.hpp"
#include "targets.hpp"
#include "util/text.hpp"

namespace dax::fuzz {
namespace {

// A whole response: a known status, the length of its body, a JSON body.
void check_response(const std::string& response) {
  const auto head_end = response.find("\r\n\r\n");
  require(head_end != std::string::npos);
  const std::string_view head = std::string_view(response).substr(0, head_end);
  const std::string_view body = std::string_view(response).substr(head_end + 4);
  bool known_status = false;
  for (const char* status : {"200 OK", "204 No Content", "400 Bad Request", "404 Not Found", "405 Method Not Allowed"})
    known_status = known_status || head.starts_with(std::string("HTTP/1.1 ") + status + "\r\n");
  require(known_status);
  require(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") != std::string_view::npos);
  require(is_valid_utf8(body) && json::parse(body).ok());
}

}  // namespace

void explorer_request(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const SmallChain& chain = small_chain();
  static const auto state = std::make_shared<const ChainState>(chain.state);
  static explorer::ChainIndexCache indexes;
  const explorer::ExplorerContext context{
      chain.config, [](const NodeConfig&) -> Result<std::shared_ptr<const ChainState>> { return state; },
      // No survey leaves the process.
      [](const NodeConfig&) -> Result<explorer::PeerCounts> { return Error("no peers here"); }, &indexes};
  const std::string response = explorer::explorer_response(request, context);
  check_response(response);
  // Only the first read of a connection counts.
  if (size > explorer::kRequestBufferBytes)
    require(explorer::explorer_response(request.substr(0, explorer::kRequestBufferBytes), context) == response);

  // The parts of the request line on their own.
  const explorer::RequestLine line = explorer::parse_request_line(request);
  require(is_valid_utf8(line.method) && is_valid_utf8(line.target) && !line.target.empty());
  const std::string_view target = line.target;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return;
  const explorer::QueryMap query = explorer::parse_query(target.substr(question + 1));
  for (const auto& [key, value] : query) require(is_valid_utf8(key) && is_valid_utf8(value));
  const explorer::PageParams page = explorer::read_page_params(query);
  require(page.limit >= 1 && page.limit <= 100);
}

}  // namespace dax::fuzz
