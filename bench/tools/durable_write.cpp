// The floor of a command that saves the chain: one durable write of the file
// as a whole (write a temporary beside the target, fsync it, rename it over
// the target, fsync the directory). The source is mapped, so the bytes come
// from the page cache without a read copy.
// Usage: dax_durable_write SOURCE TARGET
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string target = argv[2];
  const std::string temporary = target + ".tmp";
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  struct stat st {};
  if (::fstat(in, &st) != 0) return 1;
  const auto size = static_cast<std::size_t>(st.st_size);
  const void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
  if (mapped == MAP_FAILED) return 1;
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  if (!write_all(out, static_cast<const char*>(mapped), size) || ::fsync(out) != 0 || ::close(out) != 0) return 1;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return 1;
  const int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  std::printf("%zu bytes\n", size);
  return 0;
}
