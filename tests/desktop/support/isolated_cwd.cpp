// Every desktop test runs in an empty directory of its own, whatever the
// directory it was started from: a path the program looks up "as given" then
// never reaches the checkout's presets or assets (or its mainnet seeds).
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

class IsolatedWorkingDirectory final : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dax-desktop-cwd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new IsolatedWorkingDirectory);

}  // namespace
