// Line framing of the peer protocol: each message is one line of compact JSON
// ending in "\n", with no length prefix; the receiver bounds the line length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/wire/wire_message.hpp"
#include "platform/net.hpp"
#include "util/error.hpp"

namespace dax::p2p {

inline constexpr std::size_t kReadBufferBytes = 8192;
// A long line is gathered in pieces of this size and put together once whole,
// so that it never costs more than twice its size on the way.
inline constexpr std::size_t kLinePieceBytes = 256 * 1024;
inline constexpr const char* kPeerClosed = "peer closed";
inline constexpr const char* kMessageTooLarge = "message too large";
inline constexpr const char* kWriteZero = "failed to write whole buffer";

// The buffered reader of one connection, over its reading handle. Bytes after
// the end of a line stay for the next read, and so does a line cut short by a
// read time-out: the next read goes on with it instead of starting in the
// middle of a message.
class LineReader {
 public:
  explicit LineReader(platform::Socket socket);

  [[nodiscard]] const platform::Socket& socket() const { return socket_; }

  // The next whole line, its line feed included. Fails with EndOfStream "peer
  // closed" (the partial line dropped), InvalidData "message too large" when
  // the line, counted whole with its line feed, grows past `limit` bytes (the
  // partial line dropped, the rest of it left unread), or the receive's error;
  // after a time-out (WouldBlock or TimedOut) the partial line is kept.
  Result<std::string> read_line(std::size_t limit);

 private:
  void append(const std::uint8_t* bytes, std::size_t n);
  [[nodiscard]] std::size_t gathered() const { return earlier_bytes_ + partial_.size(); }
  std::string take_line();
  void drop_partial();

  platform::Socket socket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  // The line so far: full pieces, then the one being filled.
  std::vector<std::string> earlier_;
  std::size_t earlier_bytes_ = 0;
  std::string partial_;
};

// The next message: read_line, then read_wire_message_json on the whole line
// with `lists`; a line that is no valid message fails with InvalidData and the
// JSON reader's text, one that is no JSON at all with NotJson.
Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit, const WireListLimits& lists = {});

// The writer of one connection, over its sending handle, which must outlive
// it. Lines are the protocol's only framing: a send that failed or timed out
// may have left part of a line on the wire, and whatever followed it would be
// read as the rest of that line. So the first failed write breaks the writer
// for good: every later one fails at once with the same error and sends
// nothing. One writer per connection, used on one thread.
class LineWriter {
 public:
  explicit LineWriter(const platform::Socket& socket) : socket_(socket) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  [[nodiscard]] const platform::Socket& socket() const { return socket_; }

  // Writes `line` in full: partial sends go on with the rest, a send that
  // takes nothing fails with "failed to write whole buffer", a failed send
  // with its system error.
  Status write_line(std::string_view line);
  // The failure that broke the writer, if one did.
  [[nodiscard]] const std::optional<Error>& failure() const { return failure_; }

 private:
  const platform::Socket& socket_;
  std::optional<Error> failure_;
};

// Writes the message and "\n" with write_line. No size limit applies on this
// side.
Status send_wire_message(LineWriter& writer, const WireMessage& message);

// Whether an error that ended a session is an ordinary disconnection, not worth
// a log line: a closed peer (EndOfStream), a reset, broken or aborted
// connection (ConnectionLost), or a line that was no JSON at all (NotJson),
// unless a step wrapped it in a message of its own.
bool is_benign_disconnect(const Error& error);

}  // namespace dax::p2p
