// Waiting in a test for what another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace dax::test {

// Polls `done` every 5 ms until it holds or `limit` has passed; gives its
// last answer.
template <typename F>
bool eventually_within(std::chrono::milliseconds limit, F done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The same for up to ten seconds.
template <typename F>
bool eventually(F done) {
  return eventually_within(std::chrono::seconds(10), done);
}

}  // namespace dax::test
