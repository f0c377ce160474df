// Linked into the test programs of the sources without the line
// "// ctest-labels: threads" (cmake/test_labels.cmake), which never run under
// ThreadSanitizer: a test there that starts a thread, in its own code or
// anywhere in the code it calls, fails and names the line that moves its
// source to the program that does. What a source starts is not always in its
// text: the library's loads, saves and workers start threads of their own.
//
// Every thread of the process starts through pthread_create, the standard
// library's included, so this definition in the program stands in for the C
// library's and counts each start before passing it on. Not built with a
// sanitizer, whose own pthread_create it would hide.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::atomic<std::uint64_t> threads_started{0};

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateThread c_library_create() {
  static const CreateThread create = [] {
    auto found = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    if (found == nullptr) std::abort();
    return found;
  }();
  return create;
}

std::string fix_for(const char* file, std::uint64_t started) {
  return std::to_string(started) + (started == 1 ? " thread" : " threads") +
         " started here, in a test program that never runs under ThreadSanitizer: add the line "
         "'// ctest-labels: threads' to " +
         file;
}

// Per test, and per suite for what its set-up and tear-down start.
class ThreadCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const testing::TestSuite&) override { suite_start_ = threads_started.load(); }
  void OnTestStart(const testing::TestInfo&) override { test_start_ = threads_started.load(); }
  void OnTestEnd(const testing::TestInfo& test) override {
    const std::uint64_t started = threads_started.load() - test_start_;
    if (started != 0) ADD_FAILURE_AT(test.file(), test.line()) << fix_for(test.file(), started);
    tests_started_ += started;
  }
  void OnTestSuiteEnd(const testing::TestSuite& suite) override {
    const std::uint64_t started = threads_started.load() - suite_start_ - tests_started_;
    tests_started_ = 0;
    if (started == 0 || suite.total_test_count() == 0) return;
    const testing::TestInfo& first = *suite.GetTestInfo(0);
    ADD_FAILURE_AT(first.file(), first.line())
        << "the set-up or tear-down of " << suite.name() << ": " << fix_for(first.file(), started);
  }

 private:
  std::uint64_t suite_start_ = 0;
  std::uint64_t test_start_ = 0;
  std::uint64_t tests_started_ = 0;
};

[[maybe_unused]] const bool listening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadCheck);
  return true;
}();

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  threads_started.fetch_add(1);
  return c_library_create()(thread, attributes, start, argument);
}
