/*
 * Fetches release texts, headers and files over https with libcurl. Each public call checks the
 * address, sets up curl once for the process, builds a Request for that one transfer and runs it.
 * Body bytes reach a BodySink through a C callback that enforces the size limit and hands each
 * piece to memory or to a file. Such a callback can only tell curl to stop, so the reason is kept
 * in the sink, and perform turns it into the error the caller sees.
 */
#include "updater/curl_transport.hpp"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

constexpr long kMaxRedirects = 5;

// The kind lets a caller tell a missing address or a timeout from other failures without reading
// the text.
Error request_failed(std::string_view reason, ErrorKind kind = ErrorKind::Other) {
  return Error(fmt::format("HTTP request failed: {}", reason), kind);
}

// curl's global setup has to come before the first handle. Calls that arrive together wait here
// until the first has finished it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https(std::string_view url) { return ascii_lower(url).starts_with("https://"); }

// Where the body goes: the sink takes each piece and says whether to go on.
struct BodySink {
  std::function<bool(std::string_view)> take;
  std::uint64_t limit = 0;
  // Stays at or below `limit`, which the subtraction in on_body relies on.
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<Error> write_error;
};

// curl ends the transfer when the returned count differs from the bytes it offered, so 0 means
// stop.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  // Compares with the room left instead of adding, which could wrap around. With a limit of 100
  // and 90 received, a piece of 20 exceeds the 10 left and is refused whole.
  if (n > sink->limit - sink->received) {
    sink->too_large = true;
    return 0;
  }
  sink->received += n;
  if (!sink->take(std::string_view(data, n))) return 0;
  return n;
}

// The header lines of the last response only: a redirect starts a new one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* lines = static_cast<std::vector<std::string>*>(user);
  const std::size_t n = size * count;
  // curl's buffer has no closing null and is valid only during the call, so the line is copied by
  // its length.
  std::string line(data, n);
  // A status line opens each response, so the headers of a redirect are dropped when the next
  // response begins.
  if (line.starts_with("HTTP/")) lines->clear();
  lines->push_back(std::move(line));
  return n;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

class Request {
 public:
  // curl keeps the addresses of error_text_ and header_lines_, so a Request must stay where it was
  // built. If no handle could be made, the constructor just returns and perform reports it.
  Request(const CurlTransportOptions& options, const std::string& url) : easy_(curl_easy_init()) {
    if (!easy_) return;
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // Holds redirects to https as well; the check before the request sees only the first address.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    // A transfer slower than this for the whole low-speed time is ended. There is no limit on the
    // total time, so a large file on a slow but steady line can finish.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    // Keeps curl from using signals, which matters in a program with threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Makes a status of 400 or more a failure, so an error page is not taken for the body.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &header_lines_);
    if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  }

  // A HEAD when `sink` is null.
  Status perform(BodySink* sink) {
    if (!easy_) return request_failed("could not create a transfer");
    CURL* e = easy_.get();
    if (sink == nullptr) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, sink);
      // A declared length above the limit is refused before any of the body.
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink->limit));
    }
    const CURLcode code = curl_easy_perform(e);
    if (code == CURLE_OK) return success();
    // The sink is asked first: when on_body stops a transfer, curl reports only a general write
    // error. A response that declares no length is caught by the count in on_body.
    if (sink != nullptr && (sink->too_large || code == CURLE_FILESIZE_EXCEEDED))
      return request_failed(fmt::format("response larger than {} bytes", sink->limit));
    if (sink != nullptr && sink->write_error) return *sink->write_error;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      long status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      return request_failed(fmt::format("status {}", status), status == 404 ? ErrorKind::NotFound : ErrorKind::Other);
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) return request_failed("only https addresses are fetched");
    // curl may leave the buffer empty; the general text for the code then stands in.
    const std::string detail = error_text_[0] != '\0' ? std::string(error_text_) : curl_easy_strerror(code);
    return request_failed(detail, code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Other);
  }

  [[nodiscard]] const std::vector<std::string>& header_lines() const { return header_lines_; }

 private:
  std::unique_ptr<CURL, EasyDeleter> easy_;
  char error_text_[CURL_ERROR_SIZE] = {};
  std::vector<std::string> header_lines_;
};

Status check_address(const std::string& url) {
  if (!is_https(url)) return request_failed("only https addresses are fetched");
  init_curl_once();
  return success();
}

bool write_piece(const platform::File& file, std::string_view piece, BodySink& sink) {
  Status written = file.write_all(piece);
  // Kept for perform, which returns it in place of curl's own message.
  if (!written.ok()) sink.write_error = std::move(written).error();
  return written.ok();
}

}  // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {}

Result<std::string> CurlTransport::get_text(const std::string& url, std::size_t limit) {
  DAX_TRY_STATUS(check_address(url));
  std::string body;
  BodySink sink;
  sink.limit = limit;
  sink.take = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  Request request(options_, url);
  DAX_TRY_STATUS(request.perform(&sink));
  return body;
}

Result<ReleaseHeaders> CurlTransport::head(const std::string& url) {
  DAX_TRY_STATUS(check_address(url));
  Request request(options_, url);
  DAX_TRY_STATUS(request.perform(nullptr));
  return read_release_headers(request.header_lines());
}

Status CurlTransport::download(const std::string& url, const std::string& path, std::uint64_t limit) {
  DAX_TRY_STATUS(check_address(url));
  // Opened before the request, so a path that cannot be written fails without any traffic. Only
  // the owner may read or write the file.
  platform::File file = DAX_TRY(platform::File::open_for_writing(path, 0600));
  BodySink sink;
  sink.limit = limit;
  // The lambda refers to the sink that holds it, so the sink must not be copied or moved from here
  // on.
  sink.take = [&file, &sink](std::string_view piece) { return write_piece(file, piece, sink); };
  Request request(options_, url);
  DAX_TRY_STATUS(request.perform(&sink));
  // An error on closing fails the download too. Only a success means a whole file; after a failure
  // it may hold part of the body.
  return file.close();
}

}  // namespace dax::desktop
