// The fake platform's updater: every check the window starts goes to a
// transport that refuses every request, so no test that drives the frame
// logic reaches the real update server or resolves its name. Tests of the
// updater pass their own services.
#include "support/fake_platform.hpp"
#include "updater/updater_services.hpp"

namespace dax::test {
namespace {

class OfflineTransport final : public desktop::UpdateTransport {
 public:
  Result<std::string> get_text(const std::string& /*url*/, std::size_t /*limit*/) override { return refused(); }
  Result<desktop::ReleaseHeaders> head(const std::string& /*url*/) override { return refused(); }
  Status download(const std::string& /*url*/, const std::string& /*path*/, std::uint64_t /*limit*/) override {
    return refused();
  }

 private:
  static Error refused() { return Error("HTTP request failed: no network in tests"); }
};

}  // namespace

std::shared_ptr<const desktop::UpdaterServices> offline_updater_services() {
  static const auto services = std::make_shared<const desktop::UpdaterServices>(
      desktop::UpdaterServices{std::make_shared<OfflineTransport>(), {}});
  return services;
}

}  // namespace dax::test
