/*
 * Serves canned HTTPS responses on loopback from a certificate made in the constructor, which
 * signs itself and is written out as the client's trust file. One thread accepts connections and
 * gives each its own worker, which handles a single request and closes. Routes and the request log
 * are shared under a mutex, while a stop flag, polled by the accept loop and the long-running
 * responses, lets the destructor join every thread. A second, plain listener counts connections
 * and closes them at once.
 */
#include "support/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace dax::test {

namespace {

using namespace std::chrono_literals;

// The longest a stalled response waits before it gives up on its own.
constexpr auto kStallLimit = 60s;

// The certificate is passed as both issuer and subject because it signs itself. Its public key
// must already be set, since the "hash" key identifier is computed from it.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension");
  // X509_add_ext stores a copy, so the extension is still ours to free; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The port is left at zero, so the system picks a free one and getsockname reads it back. Servers
// in parallel test runs therefore do not collide.
std::pair<int, std::uint16_t> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("test listener");
  }
  return {fd, ntohs(addr.sin_port)};
}

// A connection, or -1 when nothing came within a short while.
int accept_for_a_while(int listener) {
  pollfd p{listener, POLLIN, 0};
  // The 50 ms limit is what lets the accept loops look at their stop flag again when no client
  // comes.
  if (::poll(&p, 1, 50) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// False means the connection can take no more. An empty string succeeds without calling SSL_write.
bool write_all(SSL* ssl, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

struct HttpsTestServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

HttpsTestServer::HttpsTestServer(const std::filesystem::path& dir) : tls_(new Tls) {
  // A client that leaves mid-response must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day ahead, so a small clock difference does not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_key_identifier, "hash");
  // Clients match an IP address against this entry, so the common name alone would not do.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Signed last, because the signature covers every field and extension set above.
  X509_sign(cert, key, EVP_sha256());

  ca_file_ = (dir / "test-ca.pem").string();
  FILE* out = std::fopen(ca_file_.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("certificate file");
  PEM_write_X509(out, cert);
  std::fclose(out);

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate(tls_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1) {
    throw std::runtime_error("server certificate");
  }
  // The context holds its own references to both, so these can be released.
  X509_free(cert);
  EVP_PKEY_free(key);

  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  std::tie(listener_, port_) = listen_on_loopback();
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first because it alone adds to the worker list. The TLS context goes
// last, since workers use it until they end.
HttpsTestServer::~HttpsTestServer() {
  stopping_ = true;
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
  delete tls_;
}

void HttpsTestServer::route(const std::string& path, TestRoute route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpsTestServer::accept_loop() {
  while (!stopping_) {
    const int fd = accept_for_a_while(listener_);
    if (fd < 0) continue;
    // Counted before the handshake, so a client that rejects the certificate still shows up here.
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsTestServer::serve(int fd) {
  // Each read gives up after five seconds, so a silent client cannot hold up the join in the
  // destructor.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    // Reading ends at the blank line after the headers; a request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the method "GET" and a path of 6 - 3 -
  // 1 = 2 characters, "/a". After a failed handshake the request is empty and nothing is answered.
  const auto method_end = request.find(' ');
  const auto path_end = request.find(' ', method_end + 1);
  if (method_end != std::string::npos && path_end != std::string::npos) {
    const std::string method = request.substr(0, method_end);
    const std::string path = request.substr(method_end + 1, path_end - method_end - 1);
    TestRoute route{404, {}, "not here", TestRoute::Mode::Whole, 0};
    {
      // The route is copied out under the lock, so a slow response does not block other workers or
      // a test changing routes.
      std::lock_guard lock(mutex_);
      requests_.push_back(method + " " + path);
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    const bool whole = route.mode == TestRoute::Mode::Whole;
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    if (whole) {
      head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    } else {
      // The other modes announce the length the test chose, which need not match what is sent.
      head += "Content-Length: " + std::to_string(route.declared_length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    bool open = write_all(ssl, head);
    if (method != "HEAD" && open) {
      switch (route.mode) {
        case TestRoute::Mode::Whole:
        case TestRoute::Mode::Truncate: open = write_all(ssl, route.body); break;
        case TestRoute::Mode::Stall: {
          open = write_all(ssl, route.body);
          const auto until = std::chrono::steady_clock::now() + kStallLimit;
          while (open && !stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
          break;
        }
        case TestRoute::Mode::Endless: {
          std::uint64_t sent = 0;
          // Only whole copies go out: a body of 1000 bytes with a declared length of 2500 is sent
          // twice, and the connection then closes after 2000.
          while (open && !stopping_ && sent + route.body.size() <= route.declared_length) {
            open = write_all(ssl, route.body);
            sent += route.body.size();
          }
          break;
        }
      }
    }
    // Sends the TLS close notice without waiting for the client's. It is skipped after a failed
    // write, when OpenSSL does not allow it.
    if (open) SSL_shutdown(ssl);
  }
  // SSL_set_fd leaves the descriptor with the caller, so it is closed separately.
  SSL_free(ssl);
  ::close(fd);
}

CountingListener::CountingListener() {
  std::tie(listener_, port_) = listen_on_loopback();
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      const int fd = accept_for_a_while(listener_);
      if (fd < 0) continue;
      ++connections_;
      ::close(fd);
    }
  });
}

CountingListener::~CountingListener() {
  // The thread must end before the listener it polls is closed.
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
}

}  // namespace dax::test
