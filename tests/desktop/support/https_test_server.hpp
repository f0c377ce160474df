// An HTTPS server on 127.0.0.1 for the updater's transport tests: a
// certificate for 127.0.0.1 made at start (its PEM file is what the client is
// told to trust), routes by path, and misbehaviours on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dax::test {

struct TestRoute {
  enum class Mode {
    Whole,     // the body, then the connection closes
    Stall,     // the headers and the body, then silence until the server stops
    Truncate,  // a length of `declared_length`, then the body, then the close
    Endless,   // the body repeated until `declared_length` bytes or the client leaves
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::Whole;
  std::uint64_t declared_length = 0;
};

class HttpsTestServer {
 public:
  // Writes the certificate into `dir`.
  explicit HttpsTestServer(const std::filesystem::path& dir);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void route(const std::string& path, TestRoute route);
  // "https://127.0.0.1:{port}{path}".
  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  // "GET /path", "HEAD /path", in arrival order.
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  struct Tls;
  Tls* tls_ = nullptr;
  std::string ca_file_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, TestRoute> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A plain TCP listener on 127.0.0.1 that only counts connections: proof that
// a client refused an address before connecting.
class CountingListener {
 public:
  CountingListener();
  ~CountingListener();
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::size_t connections() const { return connections_.load(); }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
};

}  // namespace dax::test
