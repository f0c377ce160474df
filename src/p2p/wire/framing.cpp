/*
 * Carries messages over a connection as lines of JSON. Reading fills a fixed buffer from the
 * socket and gathers bytes up to a line feed, then parses the line; writing turns a message into
 * text, adds the line feed and sends until all bytes are taken. Both ends keep state between
 * calls: the reader its unread bytes and a line cut short by a time-out, the writer its first
 * failure.
 */
#include "p2p/wire/framing.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace dax::p2p {
namespace {

constexpr std::size_t kMaxSendBytes = INT_MAX;

}  // namespace

LineReader::LineReader(platform::Socket socket) : socket_(std::move(socket)), buffer_(kReadBufferBytes) {}

Result<std::string> LineReader::read_line(std::size_t limit) {
  for (;;) {
    // Receives only once the buffer is used up, so a second line that came with the first is
    // served without touching the socket.
    if (pos_ == len_) {
      auto received = socket_.recv(buffer_);
      if (!received.ok()) {
        Error e = std::move(received).error();
        if (e.kind() == ErrorKind::EndOfStream) {
          drop_partial();
          return Error(kPeerClosed, ErrorKind::EndOfStream);
        }
        if (!is_time_out(e)) drop_partial();
        return e;
      }
      if (received.value() == 0) {
        drop_partial();
        return Error(kPeerClosed, ErrorKind::EndOfStream);
      }
      pos_ = 0;
      len_ = received.value();
    }
    const std::uint8_t* begin = buffer_.data() + pos_;
    const std::uint8_t* end = buffer_.data() + len_;
    const std::uint8_t* newline = std::find(begin, end, static_cast<std::uint8_t>('\n'));
    // The line feed goes with its line: with "ab\ncd" buffered, three bytes are appended and pos_
    // stops at the "c".
    const std::uint8_t* stop = newline == end ? end : newline + 1;
    append(begin, static_cast<std::size_t>(stop - begin));
    pos_ += static_cast<std::size_t>(stop - begin);
    // Checked before the line is returned, so a complete line over the limit fails too, while one
    // of exactly `limit` bytes passes.
    if (gathered() > limit) {
      drop_partial();
      return Error(kMessageTooLarge, ErrorKind::InvalidData);
    }
    if (newline != end) return take_line();
  }
}

void LineReader::append(const std::uint8_t* bytes, std::size_t n) {
  // Sets the piece aside instead of growing it past its size: with 260000 bytes held and 8192
  // arriving, the sum of 268192 exceeds 262144, so a new piece is started.
  if (!partial_.empty() && partial_.size() + n > kLinePieceBytes) {
    earlier_bytes_ += partial_.size();
    earlier_.push_back(std::move(partial_));
    // A moved-from string has unspecified contents; the swap makes it empty for certain before it
    // is filled again.
    std::string().swap(partial_);
    partial_.reserve(kLinePieceBytes);
  }
  partial_.append(reinterpret_cast<const char*>(bytes), n);
}

std::string LineReader::take_line() {
  std::string line;
  // A line that fits one piece is handed over without a copy, and the swap leaves partial_ empty
  // for the next line.
  if (earlier_.empty()) {
    line.swap(partial_);
    return line;
  }
  line.reserve(gathered());
  for (const std::string& piece : earlier_) line.append(piece);
  line.append(partial_);
  drop_partial();
  return line;
}

void LineReader::drop_partial() {
  earlier_.clear();
  earlier_.shrink_to_fit();
  earlier_bytes_ = 0;
  // Assigning an empty string would keep the buffer.
  std::string().swap(partial_);
}

Result<WireMessage> read_wire_message(LineReader& reader, std::size_t limit, const WireListLimits& lists) {
  std::string line = DAX_TRY(reader.read_line(limit));
  auto message = read_wire_message_json(line, lists);
  if (!message.ok()) {
    const Error& e = message.error();
    // NotJson keeps its kind so that callers can tell it from a malformed message; other kinds
    // become InvalidData.
    return Error(e.message(), e.kind() == ErrorKind::NotJson ? ErrorKind::NotJson : ErrorKind::InvalidData);
  }
  return std::move(message).value();
}

Status LineWriter::write_line(std::string_view line) {
  if (failure_) return *failure_;
  const auto* data = reinterpret_cast<const std::uint8_t*>(line.data());
  std::size_t done = 0;
  while (done < line.size()) {
    const std::size_t chunk = std::min(line.size() - done, kMaxSendBytes);
    auto sent = socket_.send({data + done, chunk});
    // Without this, a send that takes no bytes would leave `done` unchanged and the loop would
    // never end.
    if (sent.ok() && sent.value() == 0) sent = Error(kWriteZero, ErrorKind::Io);
    if (!sent.ok()) {
      failure_ = std::move(sent).error();
      return *failure_;
    }
    done += sent.value();
  }
  return success();
}

Status send_wire_message(LineWriter& writer, const WireMessage& message) {
  std::string text;
  write_wire_message_json(message, text);
  text.push_back('\n');
  return writer.write_line(text);
}

bool is_benign_disconnect(const Error& error) {
  // A step that wrapped the error gave it a meaning of its own.
  if (error.messages().size() > 1) return false;
  switch (error.kind()) {
    case ErrorKind::EndOfStream:
    case ErrorKind::ConnectionLost:
    case ErrorKind::NotJson: return true;
    default: return false;
  }
}

}  // namespace dax::p2p
