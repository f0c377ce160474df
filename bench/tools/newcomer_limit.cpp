// The yardstick of the newcomer benchmark: what a chain file costs at the
// least, read and parsed by a fast parser in a fresh process plus one
// durable write of it (write, fsync, rename, fsync of the directory).
// Prints "read_parse_ms=... write_ms=... bytes=...".
// Usage: dax_newcomer_limit FILE SCRATCH_DIR
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using SteadyClock = std::chrono::steady_clock;

double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

bool write_durably(const std::string& dir, const char* data, std::size_t size) {
  const std::string tmp = dir + "/limit.json.tmp";
  const std::string final_path = dir + "/limit.json";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return false;
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) return false;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return false;
  const bool synced = ::fsync(dfd) == 0;
  ::close(dfd);
  ::unlink(final_path.c_str());
  return synced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  const auto read_start = SteadyClock::now();
  simdjson::padded_string text;
  if (simdjson::padded_string::load(argv[1]).get(text) != simdjson::SUCCESS) return 1;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(text).get(doc) != simdjson::SUCCESS || !doc.is_object()) return 1;
  const double read_parse_ms = ms_since(read_start);
  const auto write_start = SteadyClock::now();
  if (!write_durably(argv[2], text.data(), text.size())) return 1;
  std::printf("read_parse_ms=%.1f write_ms=%.1f bytes=%zu\n", read_parse_ms, ms_since(write_start), text.size());
  return 0;
}
