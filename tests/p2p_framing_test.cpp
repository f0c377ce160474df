/*
 * Sends raw bytes or whole messages over a connected socket pair and checks what comes out of the
 * line-based reader and writer at its two ends. The reader gathers bytes up to a line feed, keeps
 * an unfinished line between calls and turns each finished line into a message or an error. The
 * writer sends one line per message and remembers a failed write. Because sending and reading
 * share one thread, the order of calls in each test decides what is already waiting when a read
 * begins.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

#include "p2p/wire/framing.hpp"
#include "platform/net.hpp"
#include "support/socket_pair.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

// A reject line of exactly `bytes` bytes, its line feed included.
std::string reject_line(std::size_t bytes) {
  // The fixed text takes 27 bytes in front and 3 behind, so a line of 1024 bytes carries 994 x's.
  // A count below 30 would wrap around, as the subtraction is unsigned.
  const std::string head = R"({"type":"reject","reason":")";
  const std::string tail = "\"}\n";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

struct Link {
  test::SocketPair pair = test::connected_pair();
  LineReader reader{pair.server.try_clone().value()};
  LineWriter writer{pair.client};
};

TEST(FramingTest, LineLimitCountsTheLineFeed) {
  Link link;
  const std::size_t limit = 1024;
  test::send_all(link.pair.client, reject_line(limit));
  auto at_limit = read_wire_message(link.reader, limit);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message();
  EXPECT_EQ(std::get<wire::Reject>(at_limit.value()).reason.size(), limit - 30);

  // One byte more fails, although the line feed came in the same piece.
  test::send_all(link.pair.client, reject_line(limit + 1));
  auto over = read_wire_message(link.reader, limit);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "message too large");
  EXPECT_EQ(over.error().kind(), ErrorKind::InvalidData);
}

TEST(FramingTest, MessagesArrivingTogetherAreReadWithoutAnotherReceive) {
  Link link;
  // A read that went to the socket before using its buffer would time out here.
  ASSERT_TRUE(link.reader.socket().set_read_timeout(300ms).ok());
  // One send carries both lines, so the first read may already pull in the second. The first ends
  // in a carriage return and line feed, the second in a line feed alone, and both must parse.
  test::send_all(link.pair.client, "{\"type\":\"ping\",\"nonce\":1}\r\n{\"type\":\"pong\",\"nonce\":2}\n");
  auto first = read_wire_message(link.reader, 1024);
  auto second = read_wire_message(link.reader, 1024);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(first.value(), WireMessage(wire::Ping{1}));
  EXPECT_EQ(second.value(), WireMessage(wire::Pong{2}));
}

TEST(FramingTest, PartialLineSurvivesReadTimeOuts) {
  Link link;
  // The short time-out makes a read of an unfinished line return WouldBlock instead of hanging the
  // test. The three pieces only form a valid ping if each failed read leaves its bytes in the
  // reader.
  ASSERT_TRUE(link.reader.socket().set_read_timeout(50ms).ok());
  test::send_all(link.pair.client, "{\"type\":\"ping\",");
  auto idle = read_wire_message(link.reader, 1024);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error().kind(), ErrorKind::WouldBlock);
  test::send_all(link.pair.client, "\"nonce\":");
  EXPECT_FALSE(read_wire_message(link.reader, 1024).ok());
  test::send_all(link.pair.client, "42}\n");
  auto whole = read_wire_message(link.reader, 1024);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole.value(), WireMessage(wire::Ping{42}));

  // The limit still counts the whole line across the time-outs.
  const std::string line = reject_line(1025);
  // The first 1000 bytes are under the limit, so this read only times out. The remaining 25 bring
  // the line to 1025, and a count restarted after the time-out would let it through.
  test::send_all(link.pair.client, line.substr(0, 1000));
  EXPECT_EQ(read_wire_message(link.reader, 1024).error().kind(), ErrorKind::WouldBlock);
  test::send_all(link.pair.client, line.substr(1000));
  auto over = read_wire_message(link.reader, 1024);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "message too large");
}

TEST(FramingTest, CloseEndsTheStreamAndDropsTheHalfLine) {
  Link link;
  // The whole first line must still be delivered after the close. The unfinished second one is
  // reported as the end of the stream, not as malformed JSON.
  test::send_all(link.pair.client, "{\"type\":\"get_addr\"}\n{\"type\":");
  link.pair.client.close();
  EXPECT_TRUE(read_wire_message(link.reader, 1024).ok());
  auto closed = read_wire_message(link.reader, 1024);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "peer closed");
  EXPECT_EQ(closed.error().kind(), ErrorKind::EndOfStream);
  EXPECT_TRUE(is_benign_disconnect(closed.error()));
}

TEST(FramingTest, LinesThatAreNoMessagesFailAsInvalidData) {
  Link link;
  test::send_all(link.pair.client, "GET / HTTP/1.1\r\n\n{\"type\":\"ping\"}\n");
  auto http = read_wire_message(link.reader, 1024);
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error().message(), "expected value at line 1 column 1");
  EXPECT_EQ(http.error().kind(), ErrorKind::NotJson);
  EXPECT_TRUE(is_benign_disconnect(http.error()));
  auto blank = read_wire_message(link.reader, 1024);
  EXPECT_EQ(blank.error().message(), "EOF while parsing a value at line 2 column 0");
  EXPECT_EQ(blank.error().kind(), ErrorKind::InvalidData);
  auto missing = read_wire_message(link.reader, 1024);
  EXPECT_EQ(missing.error().message(), "missing field `nonce`");
  EXPECT_EQ(missing.error().kind(), ErrorKind::InvalidData);
  EXPECT_FALSE(is_benign_disconnect(missing.error()));
  // JSON that fails further on is invalid data, even where its text reads
  // like "column 1" followed by more digits.
  test::send_all(link.pair.client, "{\"type\": x}\n");
  auto late = read_wire_message(link.reader, 1024);
  EXPECT_EQ(late.error().message(), "expected value at line 1 column 10");
  EXPECT_EQ(late.error().kind(), ErrorKind::InvalidData);
  EXPECT_FALSE(is_benign_disconnect(late.error()));
}

TEST(FramingTest, SentMessagesArriveWholeAsOneLine) {
  Link link;
  wire::Addr big;
  // Each address takes at least 21 bytes with quotes and comma, so the line exceeds 40,000 bytes.
  // Nothing reads until both sends have returned, so the socket buffers have to hold it all.
  for (int i = 0; i < 2000; ++i) big.addrs.push_back("198.51.100." + std::to_string(i % 256) + ":17444");
  wire::Reject reject{"line\nfeed"};
  ASSERT_TRUE(send_wire_message(link.writer, big).ok());
  ASSERT_TRUE(send_wire_message(link.writer, reject).ok());

  // Far more than one receive buffer: joined from many pieces.
  auto first = read_wire_message(link.reader, 1 << 20);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first.value(), WireMessage(big));
  // The raw line shows that the line feed inside the reason travels as an escape. Sent as it is,
  // it would split the message into two lines.
  auto raw = link.reader.read_line(1024);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value(), "{\"type\":\"reject\",\"reason\":\"line\\nfeed\"}\n");
}

// A line cut short by a write time-out can only be followed by the end of the
// connection: the writer sends nothing more, and the reader sees the stream
// end instead of a line with the start of another message glued on.
TEST(FramingTest, AWriteCutShortBreaksTheWriterForGood) {
  Link link;
  for (auto [socket, option] : {std::pair{&link.pair.client, SO_SNDBUF}, std::pair{&link.pair.server, SO_RCVBUF}}) {
    // Small buffers on both ends make sure that a message of over 1 MiB cannot fit while nobody
    // reads, so the write runs into its time-out with part of the line already sent.
    const int bytes = 4096;
    ASSERT_EQ(::setsockopt(socket->fd(), SOL_SOCKET, option, &bytes, sizeof bytes), 0);
  }
  ASSERT_TRUE(link.pair.client.set_write_timeout(50ms).ok());
  ASSERT_TRUE(link.reader.socket().set_read_timeout(50ms).ok());
  const Status cut = send_wire_message(link.writer, wire::Reject{std::string(1 << 20, 'x')});
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(is_time_out(cut.error())) << cut.error().chain();
  ASSERT_TRUE(link.writer.failure().has_value());
  EXPECT_EQ(*link.writer.failure(), cut.error());
  // What arrived is taken in until the sending side has room again.
  bool room = false;
  for (int i = 0; i < 100 && !room; ++i) {
    // The limit of 2 MiB lies above the size of the cut message, so these reads fail by time-out
    // for want of a line feed and not because the line is too large.
    auto partial = read_wire_message(link.reader, 2 << 20);
    ASSERT_FALSE(partial.ok());
    ASSERT_TRUE(is_time_out(partial.error())) << partial.error().chain();
    pollfd writable{link.pair.client.fd(), POLLOUT, 0};
    // A zero time-out only asks whether the socket can take bytes now. Without that room, the
    // sends below could fail on a full buffer and prove nothing about the remembered failure.
    room = ::poll(&writable, 1, 0) == 1;
  }
  ASSERT_TRUE(room);

  for (const WireMessage& after : {WireMessage(wire::Ping{1}), WireMessage(wire::Reject{"short"})}) {
    // Both sends must return the very error of the first cut, although the socket could now accept
    // these short messages.
    const Status sent = send_wire_message(link.writer, after);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), cut.error());
  }
  // Ending the write side lets the reader reach the end of the stream. Had either later message
  // gone out, its line feed would have completed the cut line and this read would have returned
  // something other than EndOfStream.
  ASSERT_TRUE(link.pair.client.shutdown(platform::Shutdown::Write).ok());
  auto read = read_wire_message(link.reader, 2 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), ErrorKind::EndOfStream) << read.error().chain();
}

TEST(FramingTest, BenignDisconnectsByKindNotByText) {
  // Several entries share their text but not their kind: "peer closed" is benign as EndOfStream
  // and not benign without that kind. A read time-out (EAGAIN) is not a disconnect, and a refused
  // connection is not counted as a benign one.
  const std::pair<Error, bool> cases[] = {
      {platform::socket_error(ECONNRESET), true},
      {platform::socket_error(EPIPE), true},
      {platform::socket_error(ECONNABORTED), true},
      {Error("peer closed", ErrorKind::EndOfStream), true},
      {Error("expected value at line 1 column 1", ErrorKind::NotJson), true},
      {platform::socket_error(EAGAIN), false},
      {platform::socket_error(ECONNREFUSED), false},
      {Error("message too large", ErrorKind::InvalidData), false},
      {Error("expected value at line 1 column 2", ErrorKind::InvalidData), false},
      {Error("peer exceeded invalid-message score"), false},
      // The words alone decide nothing.
      {Error("Connection reset by peer (os error 104)"), false},
      {Error("peer closed"), false},
      // A step that wrapped the error gave it its own meaning.
      {Error("peer closed", ErrorKind::EndOfStream).context("handshake failed"), false},
  };
  for (const auto& [error, benign] : cases) EXPECT_EQ(is_benign_disconnect(error), benign) << error.chain();
}

}  // namespace
}  // namespace dax::p2p
