// A transport that answers from tables: texts and files by address, headers
// by address, anything else a 404; it records what was asked.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "updater/transport.hpp"

namespace dax::test {

// Each request is recorded first, then looked up in failures, then in its table, so refused and
// unknown addresses count as asked too. Addresses must match a key exactly.
class FakeUpdateTransport final : public desktop::UpdateTransport {
 public:
  Result<std::string> get_text(const std::string& url, std::size_t limit) override {
    requests.push_back("GET " + url);
    if (auto failure = failures.find(url); failure != failures.end()) return failure->second;
    auto it = bodies.find(url);
    if (it == bodies.end()) return not_found();
    // A body of exactly limit bytes still passes: with limit 4, "abcd" is returned and "abcde" is
    // an error.
    if (it->second.size() > limit) return Error("HTTP request failed: response larger than limit");
    return it->second;
  }
  Result<desktop::ReleaseHeaders> head(const std::string& url) override {
    requests.push_back("HEAD " + url);
    if (auto failure = failures.find(url); failure != failures.end()) return failure->second;
    auto it = headers.find(url);
    if (it == headers.end()) return not_found();
    return it->second;
  }
  // Serves the same bodies as get_text but ignores the limit. A failure or a 404 returns before
  // the file is opened, so whatever was at path stays.
  Status download(const std::string& url, const std::string& path, std::uint64_t /*limit*/) override {
    requests.push_back("DOWNLOAD " + url);
    if (auto failure = failures.find(url); failure != failures.end()) return failure->second;
    auto it = bodies.find(url);
    if (it == bodies.end()) return not_found();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << it->second;
    return success();
  }

  // Compares the whole recorded text, verb included: "GET " plus the address does not count a HEAD
  // of it.
  [[nodiscard]] std::size_t count(const std::string& request) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r == request ? 1 : 0;
    return n;
  }

  std::map<std::string, std::string> bodies;
  std::map<std::string, desktop::ReleaseHeaders> headers;
  // An entry wins over a body or headers for the same address and stays until the test removes it,
  // so retries fail too.
  std::map<std::string, Error> failures;
  std::vector<std::string> requests;

 private:
  static Error not_found() { return Error("HTTP request failed: status 404", ErrorKind::NotFound); }
};

}  // namespace dax::test
