// An output stream that one thread writes while another reads what it holds:
// a node thread prints its lines while the test polls for them. (An
// ostringstream read during a write is a data race.)
#pragma once

#include <ios>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace dax::test {

class SharedTextStream : public std::ostream {
 public:
  // The buffer is set once it exists (members come after the base).
  SharedTextStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

  // Everything written so far.
  [[nodiscard]] std::string text() const { return buffer_.text(); }

 private:
  // Unbuffered: every write goes straight into the text, under the lock.
  class Buffer : public std::streambuf {
   public:
    [[nodiscard]] std::string text() const {
      std::lock_guard<std::mutex> guard(lock_);
      return text_;
    }

   protected:
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      std::lock_guard<std::mutex> guard(lock_);
      text_.push_back(traits_type::to_char_type(c));
      return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> guard(lock_);
      text_.append(s, static_cast<std::size_t>(n));
      return n;
    }

   private:
    mutable std::mutex lock_;
    std::string text_;
  };

  Buffer buffer_;
};

}  // namespace dax::test
