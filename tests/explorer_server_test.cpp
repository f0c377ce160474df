// The explorer over real sockets: the survey gate, the server in this process
// with one client at a time and with a stop amid connections, and a running
// `daxd explorer-api` on 127.0.0.1 with ordinary and hostile clients, and
// beside a miner.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain/serialize.hpp"
#include "main/explorer/router.hpp"
#include "main/explorer/server.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/daxd_process.hpp"
#include "support/explorer_chain.hpp"
#include "support/temp_dir.hpp"

// Exercises the explorer from its parts up to a whole process: the survey gate with threads, an
// ExplorerServer inside this process, and a child `daxd explorer-api`. The socket helpers send raw
// bytes and read until the close, and many answers are compared with explorer_response run
// directly on the same files. Daxd forks the child, waits for its banner and stops it when
// destroyed. The daemon suite shares one such child, so its tests must leave it answering. This
// variable passes the test's environment on to the child through execve.
extern char** environ;

namespace dax::explorer {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Reads until the peer closes, the time limit passes or an error.
std::string read_all(int fd, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  // One deadline covers the whole read. The time left is worked out again before each poll, so a
  // peer that sends a byte now and then cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A time-out and a poll error both end the loop, and the caller gets whatever has arrived so
    // far.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the peer's close and a negative value an error. The result does not tell them apart.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A send may take only part of the bytes: if 4 of 10 are accepted, the view shrinks to the
// remaining 6 and the loop goes on.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The caller owns the returned descriptor and must close it; -1 means no connection was made.
int connect_local(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed the connection within `limit` without sending.
bool closed_silently(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  // Readable with zero bytes is an orderly close. A byte that did arrive gives 1 and so false, and
  // it is consumed by this check.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Without a complete header block the body is empty.
std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// If there is no line end, find returns npos and substr yields the whole text, so an empty
// response gives an empty line.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

TEST(ExplorerSurveyGateTest, CallersArrivingDuringASurveyShareItsResult) {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  SurveyGate gate([&](const NodeConfig&) -> Result<PeerCounts> {
    // The number of the survey becomes its result, so each caller's value shows which survey it
    // was answered from.
    const int n = ++calls;
    while (!release) std::this_thread::sleep_for(1ms);
    return PeerCounts{static_cast<std::uint64_t>(n), 0};
  });
  const NodeConfig config = test::regtest_config();
  std::vector<std::uint64_t> seen(5);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { seen[0] = gate.run(config)->known_peers; });
  while (calls == 0) std::this_thread::sleep_for(1ms);
  std::atomic<int> calling{0};
  for (int i = 1; i < 5; ++i)
    threads.emplace_back([&, i] {
      // Counted before entering the gate, because a caller blocked inside could not report it. The
      // count alone therefore does not prove that all four are waiting.
      ++calling;
      seen[i] = gate.run(config)->known_peers;
    });
  while (calling < 4) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);  // from the counter into the gate's wait
  release = true;
  for (auto& t : threads) t.join();
  // Five callers, one survey: each of them sees the value 1. A second survey would have handed out
  // a 2.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, std::vector<std::uint64_t>(5, 1));
  // Once nothing runs, the next caller surveys afresh.
  EXPECT_EQ(gate.run(config)->known_peers, 2u);
}

// One connection at a time against the server in this process, on a free
// loopback port. What it printed is read once it has stopped, since its
// threads write it.
class ExplorerConnectionTest : public ::testing::Test {
 protected:
  // Only the configuration is prepared here. Each test calls start itself, so it can pass its own
  // limits.
  void SetUp() override {
    config = test::regtest_config();
    config.node.data_dir = (dir.path() / "node").string();
  }
  void start(const ServerLimits& limits = {}) {
    // Port 0 lets the system choose a free port, which server->port() then reports.
    auto started = ExplorerServer::start(config, "127.0.0.1:0", err, limits);
    ASSERT_TRUE(started.ok()) << started.error().chain();
    server = std::move(started).value();
    client = connect_local(server->port());
    ASSERT_GE(client, 0);
  }
  void TearDown() override {
    if (client >= 0) ::close(client);
  }
  std::string printed() {
    server->stop();
    return err.str();
  }

  test::TempDir dir;
  NodeConfig config;
  // The server writes to this stream from its threads. Members are destroyed in reverse order, so
  // the server declared below goes first.
  std::ostringstream err;
  std::unique_ptr<ExplorerServer> server;
  // A negative value tells TearDown that there is no connection to close.
  int client = -1;
};

TEST_F(ExplorerConnectionTest, AnswersOneRequestWithThePureHandlersBytes) {
  start();
  const std::string request = "GET /api/v1/summary HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(send_all(client, request));
  const std::string response = read_all(client);
  // The same loaders run in the test process over the same data directory, so the socket answer
  // can be compared byte for byte.
  ExplorerContext context{config, [](const NodeConfig& c) { return load_chain_state_shared(c); },
                          [](const NodeConfig& c) { return survey_peer_counts(c); }};
  EXPECT_EQ(response, explorer_response(request, context));
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_EQ(printed(), "");
}

TEST_F(ExplorerConnectionTest, AClientThatClosesGetsNothingAndNothingIsPrinted) {
  start();
  ::shutdown(client, SHUT_WR);
  // Only the sending side was shut down, so the client could still receive, and an answer sent by
  // the server would be noticed here.
  EXPECT_TRUE(closed_silently(client, 5000ms));
  EXPECT_EQ(printed(), "");
}

TEST_F(ExplorerConnectionTest, ASilentClientTimesOutThroughTheReadFailurePath) {
  ServerLimits limits;
  // Shortened so that the server gives up long before the 5 seconds the client is ready to wait.
  limits.receive_timeout = 100ms;
  start(limits);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_silently(client, 5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  // On Linux a blocking read whose receive time-out passes fails with EAGAIN, number 11. The
  // client sees only the close; the message goes to the server's error stream.
  EXPECT_EQ(printed(), "explorer api request error: Resource temporarily unavailable (os error 11)\n");
}

TEST(ExplorerBindTest, BindFailuresCarryTheContextLine) {
  NodeConfig config = test::regtest_config();
  std::ostringstream out;
  std::ostringstream err;
  // Occupies a port for the whole attempt. The address starts with port 0, so the system picks
  // one, and getsockname reads it back for the bind string.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string bind = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  Status status = run_explorer_api(config, bind, out, err);
  ::close(taken);
  ASSERT_FALSE(status.ok());
  // chain() joins the context and its cause with a colon, while message() below gives the context
  // alone.
  EXPECT_EQ(status.error().chain(),
            "failed to bind explorer API on " + bind + ": Address already in use (os error 98)");
  EXPECT_EQ(run_explorer_api(config, "nonsense", out, err).error().chain(),
            "failed to bind explorer API on nonsense: invalid socket address");
  // 99999 does not fit a 16-bit port, whose highest value is 65535.
  EXPECT_EQ(run_explorer_api(config, "127.0.0.1:99999", out, err).error().message(),
            "failed to bind explorer API on 127.0.0.1:99999");
  // The banner must not appear unless the bind succeeded.
  EXPECT_EQ(out.str(), "");
}

// The server in this process stopped with connections in every stage.
TEST(ExplorerServerTest, StopClosesEveryConnection) {
  test::TempDir dir;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = (dir.path() / "node").string();
  // Asks about this very moment: poll does not wait, so the end of the stream must already be
  // there to read.
  auto closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  };
  ServerLimits limits;
  limits.answer_threads = 2;
  std::ostringstream err;
  auto started = ExplorerServer::start(config, "127.0.0.1:0", err, limits);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  ExplorerServer& server = *started.value();
  // One waiting for its request, one answered and not closing, one whose
  // request may still be answered when the stop comes.
  const int waiting = connect_local(server.port());
  const int lingering = connect_local(server.port());
  ASSERT_TRUE(send_all(lingering, "GET /health HTTP/1.1\r\n\r\n"));
  // The answer is complete, but the client keeps its descriptor open, leaving this connection in
  // its closing stage.
  EXPECT_EQ(status_line(read_all(lingering)), "HTTP/1.1 200 OK");
  const int asking = connect_local(server.port());
  ASSERT_TRUE(send_all(asking, "GET /api/v1/summary HTTP/1.1\r\n\r\n"));
  server.stop();
  // Reading first removes any answer still buffered. Otherwise closed would find a byte instead of
  // the end of the stream.
  for (int fd : {waiting, lingering, asking}) {
    (void)read_all(fd);  // an answer or nothing, then the close
    EXPECT_TRUE(closed(fd));
    ::close(fd);
  }
  // The listening socket is gone too, so a new connection is refused.
  EXPECT_EQ(connect_local(server.port()), -1);
  EXPECT_EQ(err.str(), "");
}

// Binds to port 0, notes the number the system chose and closes the socket again. The port is not
// reserved after that, and another process may take it before the daemon binds, which is why Daxd
// starts with several attempts.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// `daxd explorer-api` on a free loopback port, its output in files of `dir`,
// stopped by its process id.
class Daxd {
 public:
  Daxd(std::filesystem::path dir, std::string config_path, std::optional<rlim_t> descriptor_limit = std::nullopt)
      : dir_(std::move(dir)), config_path_(std::move(config_path)), descriptor_limit_(descriptor_limit) {
    // Each attempt picks a new port. A failed one leaves pid_ at -1, and after five failures
    // running() stays false.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start();
  }
  // Waits for the exit after the signal, so the child is reaped and has stopped using its
  // directory before the caller removes it.
  ~Daxd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same process a second time.
  Daxd(const Daxd&) = delete;
  Daxd& operator=(const Daxd&) = delete;

  // True only after the banner has been seen, not merely after the fork.
  [[nodiscard]] bool running() const { return pid_ > 0; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string out() const { return test::slurp(dir_ / "out.log"); }
  [[nodiscard]] std::string err() const { return test::slurp(dir_ / "err.log"); }

  [[nodiscard]] std::string http(const std::string& request) const {
    const int fd = connect_local(port_);
    // A refused connection and an empty answer both come back as "", which get_eventually takes as
    // a reason to try again.
    if (fd < 0) return "";
    send_all(fd, request);
    std::string response = read_all(fd);
    ::close(fd);
    return response;
  }
  [[nodiscard]] std::string get(const std::string& target) const {
    return http("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Retries while the server turns connections away.
  [[nodiscard]] std::string get_eventually(const std::string& target) const {
    std::string answer;
    // At most 100 tries with 50 ms between them, so about 5 seconds of pauses.
    for (int attempt = 0; attempt < 100 && answer.empty(); ++attempt) {
      answer = get(target);
      if (answer.empty()) std::this_thread::sleep_for(50ms);
    }
    return answer;
  }

 private:
  void start() {
    port_ = free_port();
    const std::string bind = "127.0.0.1:" + std::to_string(port_);
    const std::string out_path = (dir_ / "out.log").string();
    const std::string err_path = (dir_ / "err.log").string();
    // argv below points into these strings, so the list must be complete before their addresses
    // are taken. Both are built before the fork, leaving the child no memory to allocate for them.
    std::vector<std::string> args = {DAXD_PATH, "--config", config_path_, "explorer-api", bind};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // execve finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // _exit rather than exit, since the child is a copy of the test process and must not run its
      // exit handlers or flush its buffers.
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // Dies with the test process, even one that crashes before its clean-up.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (descriptor_limit_) {
        // Soft and hard limit are equal, so an unprivileged daemon cannot raise its own. The limit
        // is set after the log files are open and survives execve.
        const rlimit limit{*descriptor_limit_, *descriptor_limit_};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(DAXD_PATH, argv.data(), environ);
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      // This text begins the last line of the banner. Once it is in the log the server is
      // listening, and only then is the child recorded as running.
      if (out().find("Read-only mode") != std::string::npos) {
        pid_ = child;
        return;
      }
      // WNOHANG returns 0 while the child lives. If it has exited, this call reaps it and the
      // constructor goes on to another port.
      if (::waitpid(child, nullptr, WNOHANG) == child) return;  // the port was taken meanwhile
      std::this_thread::sleep_for(20ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  std::filesystem::path dir_;
  std::string config_path_;
  std::optional<rlim_t> descriptor_limit_;
  // Positive only while there is a child to stop; the destructor and running() both depend on
  // that.
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// One daemon for the suite, over the explorer chain.
class ExplorerDaemonTest : public ::testing::Test {
 protected:
  // The order matters: the directory, then the chain file inside it, then the configuration that
  // names it, and the daemon last.
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    chain = new test::ExplorerChain(test::build_explorer_chain());
    chain->config.node.data_dir = (dir->path() / "node").string();
    // The daemon validates its configuration; no retarget happens this early.
    chain->config.consensus.difficulty_adjustment_interval = 1440;
    // The daemon and expected() both read this file, which is what makes their answers comparable.
    ASSERT_TRUE(save_chain_state(chain->config, chain->state).ok());
    config_path = new std::string(dir->write("explorer.toml", write_node_config_toml(chain->config)));
    daxd = new Daxd(dir->path(), *config_path);
    ASSERT_TRUE(daxd->running()) << daxd->err();
  }
  static void TearDownTestSuite() {
    // The daemon goes first, so it no longer uses the directory when that is removed.
    delete daxd;
    delete config_path;
    delete chain;
    delete dir;
  }

  static std::string http(const std::string& request) { return daxd->http(request); }
  static std::string get(const std::string& target) { return daxd->get(target); }
  static std::string hex(const Hash256& hash) { return block_hash_hex(hash); }

  // What the pure handler answers for the same bytes on the same files.
  static std::string expected(const std::string& request) {
    // Built anew for each request and without a shared index cache, so the expected answer does
    // not depend on earlier ones.
    ExplorerContext context{chain->config, [](const NodeConfig& c) { return load_chain_state_shared(c); },
                            [](const NodeConfig& c) { return survey_peer_counts(c); }};
    return explorer_response(request, context);
  }

  static test::TempDir* dir;
  static test::ExplorerChain* chain;
  static std::string* config_path;
  static Daxd* daxd;
};

test::TempDir* ExplorerDaemonTest::dir = nullptr;
test::ExplorerChain* ExplorerDaemonTest::chain = nullptr;
std::string* ExplorerDaemonTest::config_path = nullptr;
Daxd* ExplorerDaemonTest::daxd = nullptr;

TEST_F(ExplorerDaemonTest, BannerAndEndpointsOverTcp) {
  // The complete output is compared, so an extra line or a different order of lines would fail.
  EXPECT_EQ(daxd->out(), "DAX Explorer API listening on http://127.0.0.1:" + std::to_string(daxd->port()) +
                             "\nNetwork=regtest data_dir=" + chain->config.node.data_dir +
                             "\nRead-only mode: every request reloads chain.json; no explorer database is used.\n");
  const std::string reg = hex(transaction_id(chain->reg));
  for (const std::string target : {"/health", "/api/v1/block/10", "/api/v1/summary", "/api/v1/mempool",
                                   "/api/v1/kns?limit=1", "/api/v1/search?q=Alice.dax"}) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(http(request), expected(request)) << target;
  }
  const json tx = json::parse(body_of(get("/api/v1/tx/" + reg)));
  EXPECT_EQ(tx["height"], 7);
  EXPECT_EQ(json::parse(body_of(get("/api/v1/summary")))["peer_snapshot"],
            (json{{"known_peers", 0}, {"reachable_peers", 0}}));
  EXPECT_EQ(status_line(http("OPTIONS / HTTP/1.1\r\n\r\n")), "HTTP/1.1 204 No Content");
}

TEST_F(ExplorerDaemonTest, HostileClientsThenAnOrdinaryRequest) {
  // Half a request line, then the client waits: the first read is all there is.
  {
    const int slow = connect_local(daxd->port());
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(send_all(slow, "GET /api/v1/hea"));
    const std::string response = read_all(slow);
    ::close(slow);
    EXPECT_EQ(status_line(response), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(response), "{\n  \"error\": \"unknown explorer endpoint\"\n}");
  }
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once. It is 5 control bytes, 5 for " junk" and 4 for the line ends, 14 in all.
  EXPECT_EQ(status_line(http(std::string("\x00\xFF\x16\x03\x01 junk\r\n\r\n", 14))), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status_line(http("\r\n")), "HTTP/1.1 405 Method Not Allowed");

  // 9,000 bytes: only the first 8,192 count, even inside the request line.
  const std::string prefix = "GET /api/v1/search?q=";
  // The prefix is 21 bytes, so 8,979 letters follow. After the cut at 8,192 bytes the query must
  // have 8,171 letters, and the missing rest of the request line must not prevent an answer.
  const std::string long_line = prefix + std::string(9000 - prefix.size(), 'a');
  const json cut = json::parse(body_of(http(long_line)));
  EXPECT_EQ(cut["type"], "not_found");
  EXPECT_EQ(cut["query"].get<std::string>().size(), 8192 - prefix.size());
  // Here the cut falls inside a header, after a complete request line, so the request is answered
  // as usual.
  EXPECT_EQ(status_line(http("GET /health HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n")),
            "HTTP/1.1 200 OK");

  EXPECT_EQ(body_of(get("/api/v1/tx/%00")), "{\n  \"error\": \"transaction not found\"\n}");
  // The decoded zero byte is an ordinary character of the query: it does not end the string and
  // comes back escaped in the JSON.
  EXPECT_EQ(body_of(get("/api/v1/search?q=%00")), "{\n  \"query\": \"\\u0000\",\n  \"type\": \"not_found\"\n}");
  // The limit does not fit 64 bits and the answer shows 25 in its place. The offset is the largest
  // 64-bit value, so it is accepted and echoed, and being past the end it leaves the page empty.
  const json page =
      json::parse(body_of(get("/api/v1/blocks?limit=999999999999999999999999&offset=18446744073709551615")));
  EXPECT_EQ(page["blocks"], json::array());
  EXPECT_EQ(page["limit"], 25);
  EXPECT_EQ(page["offset"], 18446744073709551615ULL);
  // Added in 64 bits, this limit and offset would wrap round to 99,999,999,998. The history must
  // be empty all the same.
  EXPECT_EQ(json::parse(body_of(get("/api/v1/address/" + chain->alice.text +
                                    "?limit=18446744073709551615&offset=99999999999")))["history"],
            json::array());

  const std::string hash = hex(block_header_hash(chain->state.blocks[3].header));
  std::string upper = hash;
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Block hashes are matched exactly as written: upper case and a decoded leading or trailing
  // space are not normalised away.
  for (const std::string& bad : std::vector<std::string>{upper, "%20" + hash, hash + "%20", "+" + hash})
    EXPECT_EQ(body_of(get("/api/v1/block/" + bad)), "{\n  \"error\": \"block not found\"\n}") << bad;
  const std::string txid = hex(transaction_id(chain->transfer));
  EXPECT_EQ(body_of(get("/api/v1/tx/%09" + txid)), "{\n  \"error\": \"transaction not found\"\n}");

  // After all of the above the same daemon must still answer with its full chain.
  EXPECT_EQ(json::parse(body_of(get("/health")))["height"], 10);
}

TEST_F(ExplorerDaemonTest, IdleAndStalledClientsKeepNoOneOut) {
  // Clients that connect and send nothing, one that sends its request and
  // reads none of the answer, one that reads its answer and never closes.
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_local(daxd->port());
    // Stops at the first refused connection, since the point is that all 300 are held at once.
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Its answer is left in the socket buffers and not read until the descriptor is closed.
  const int unread = connect_local(daxd->port());
  ASSERT_TRUE(send_all(unread, "GET /api/v1/block/10 HTTP/1.1\r\n\r\n"));
  const int lingering = connect_local(daxd->port());
  ASSERT_TRUE(send_all(lingering, "GET /health HTTP/1.1\r\n\r\n"));
  std::this_thread::sleep_for(300ms);  // the server has taken every one of them

  for (int round = 0; round < 20; ++round) {
    // The remainder keeps the height between 0 and 10: the 20 rounds ask for 0 to 10 and then 0 to
    // 8.
    const std::string request = "GET /api/v1/block/" + std::to_string(round % 11) + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(http(request), expected(request)) << round;
  }
  EXPECT_FALSE(closed_silently(held.front(), 100ms));  // still waiting for its request
  // This answer was sent while the other requests were served, and it can still be read now.
  EXPECT_EQ(status_line(read_all(lingering)), "HTTP/1.1 200 OK");
  for (int fd : held) ::close(fd);
  ::close(unread);
  ::close(lingering);
  EXPECT_EQ(status_line(get("/health")), "HTTP/1.1 200 OK");
}

TEST(ExplorerDescriptorTest, AcceptFailuresPauseInsteadOfSpinning) {
  test::TempDir dir;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = (dir.path() / "node").string();
  config.consensus.difficulty_adjustment_interval = 1440;
  // The last argument caps the daemon at 32 descriptors, its log files and its listening socket
  // included.
  const Daxd daxd(dir.path(), dir.write("explorer.toml", write_node_config_toml(config)), 32);
  ASSERT_TRUE(daxd.running()) << daxd.err();
  // More connections than the daemon has descriptors: the rest wait in the
  // backlog and every accept fails until some are closed.
  std::vector<int> held;
  for (int i = 0; i < 48; ++i) held.push_back(connect_local(daxd.port()));
  std::this_thread::sleep_for(1000ms);
  const std::string err = daxd.err();
  const std::string line = "explorer api accept error: Too many open files (os error 24)\n";
  std::size_t lines = 0;
  // The next search starts one byte after the previous match, so each logged line is counted once.
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
  EXPECT_GE(lines, 1u) << err;
  EXPECT_LE(lines, 25u);  // about one per 100 ms, not thousands
  for (int fd : held) ::close(fd);
  // Retried, because the daemon may still be pausing or clearing the closed connections when the
  // first attempts arrive.
  EXPECT_EQ(status_line(daxd.get_eventually("/health")), "HTTP/1.1 200 OK");
}

// The summary's tip and the block at that height, read while `daxd mine`
// processes grow the chain: each answer is whole and of one state of the file.
struct TipReading {
  std::uint64_t height = 0;
  std::string hash;
};

std::optional<json> answer_document(const std::string& response) {
  if (status_line(response) != "HTTP/1.1 200 OK") return std::nullopt;
  // With exceptions turned off, a body that is not JSON gives a discarded value. It is reported as
  // no document, so the caller can print the response it came from.
  json doc = json::parse(body_of(response), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Checks one summary and the block documents it leads to; the tip it names.
std::optional<TipReading> read_tip_consistently(const Daxd& daxd) {
  const std::string summary_response = daxd.get("/api/v1/summary");
  const auto summary = answer_document(summary_response);
  EXPECT_TRUE(summary) << summary_response;
  if (!summary) return std::nullopt;
  const TipReading tip{(*summary)["height"].get<std::uint64_t>(), (*summary)["bestblockhash"].get<std::string>()};
  const json& best = (*summary)["best_blocks"];
  // The list holds at most ten blocks: height 3 gives 4 entries and height 12 gives 10.
  EXPECT_EQ(best.size(), std::min<std::uint64_t>(tip.height + 1, 10));
  EXPECT_EQ(best[0]["height"], tip.height);
  EXPECT_EQ(best[0]["hash"], tip.hash);
  // Each block here, the one at height 0 included, has just its coinbase. A summary that mixed two
  // states of the file would break this equation.
  EXPECT_EQ((*summary)["confirmed_txs"], tip.height + 1);  // coinbases only

  // The chain only grows, so the block the tip named stays where it was.
  const auto by_height = answer_document(daxd.get("/api/v1/block/" + std::to_string(tip.height)));
  const auto by_hash = answer_document(daxd.get("/api/v1/block/" + tip.hash));
  EXPECT_TRUE(by_height && by_hash);
  // Leaves before either document is read. The failure has already been recorded above.
  if (!by_height || !by_hash) return std::nullopt;
  EXPECT_EQ((*by_height)["hash"], tip.hash);
  EXPECT_EQ((*by_hash)["height"], tip.height);
  // At least one and not exactly one, because the miner may have added blocks since the summary
  // was read.
  EXPECT_GE((*by_hash)["confirmations"].get<std::uint64_t>(), 1u);
  return tip;
}

TEST(ExplorerMiningTest, AnswersFollowTheFileWhileAnotherProcessMines) {
  test::TempDir dir;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = (dir.path() / "node").string();
  config.consensus.difficulty_adjustment_interval = 1440;
  const std::string config_path = dir.write("explorer.toml", write_node_config_toml(config));
  const Daxd daxd(dir.path(), config_path);
  ASSERT_TRUE(daxd.running()) << daxd.err();

  constexpr std::uint64_t kBlocks = 12;
  std::atomic<bool> mining_over{false};
  std::string mine_failure;
  std::thread miner([&] {
    // Ends at the first failure, so later rounds do not overwrite its message.
    for (std::uint64_t round = 0; round < kBlocks && mine_failure.empty(); ++round) {
      test::DaxdProcess mine(dir.path(), "mine", {"--config", config_path, "mine", "1", test::make_key(1).text});
      if (mine.wait_exit(60s) != 0) mine_failure = "mine failed: " + mine.out() + mine.err();
    }
    // Set last, so a reader that sees it knows that all mine processes have exited.
    mining_over = true;
  });

  std::uint64_t last_height = 0;
  // The bound only keeps the loop finite; it normally ends through final_read.
  for (int reads = 0; reads < 20'000; ++reads) {
    // Taken before the reading, not after. If it is true, mining ended before the request was
    // sent, so that reading must show the final height. Checked afterwards, the loop could stop on
    // a reading made before the last block.
    const bool final_read = mining_over;
    const auto tip = read_tip_consistently(daxd);
    if (!tip) break;
    // Heights may repeat between blocks but must not go back, which would mean an answer from an
    // older state.
    EXPECT_GE(tip->height, last_height);
    last_height = tip->height;
    if (final_read) break;
  }
  // Joined before the ASSERT, because returning with a joinable thread would end the process. The
  // join also makes mine_failure readable here without a lock.
  miner.join();
  ASSERT_EQ(mine_failure, "");
  // The chain starts at height 0, so twelve mined blocks end at height 12.
  EXPECT_EQ(last_height, kBlocks);
  EXPECT_EQ(daxd.err(), "");
}

}  // namespace
}  // namespace dax::explorer
