// The camera list from a sysfs tree of the test's, and the search for an
// installed camera application.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/cameras.hpp"
#include "platform/desktop/video_devices.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {
namespace {

namespace fs = std::filesystem;

// One device directory of the scratch tree. A name or index without a value leaves that file out,
// which is how the failure cases make an incomplete node.
struct Node {
  std::string entry;
  std::optional<std::string> name;
  std::optional<std::string> index;
};

// class/video4linux/<entry>/{name,index} under a scratch root.
void make_tree(const fs::path& root, const std::vector<Node>& nodes) {
  const fs::path dir = root / "class" / "video4linux";
  fs::create_directories(dir);
  for (const Node& node : nodes) {
    fs::create_directories(dir / node.entry);
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before the code under test reads the tree.
    if (node.name) std::ofstream(dir / node.entry / "name") << *node.name;
    if (node.index) std::ofstream(dir / node.entry / "index") << *node.index;
  }
}

// The rows stand out of device order, and as text video10 would sort before video2, so the
// expected 0, 2, 5, 6, 10 needs a sort by number.
TEST(CameraList, OneTrimmedNamePerDeviceInDeviceOrder) {
  TempDir root;
  make_tree(root.path(), {
                             {"video10", "Capture Ten\n", "0\n"},
                             {"video2", "  USB Camera: HD Webcam \n", "0\n"},
                             {"video3", "USB Camera: HD Webcam\n", "1\n"},  // its metadata node
                             {"video0", "Integrated Camera\n", "0\n"},
                             {"video1", "Integrated Camera\n", "1\n"},
                             {"video4", " \n", "0\n"},  // a blank name is no camera
                             {"v4l-subdev0", "sensor\n", "0\n"},
                             {"radio0", "FM\n", "0\n"},
                             {"vbi0", "teletext\n", "0\n"},
                             {"video5", "Twin\n", "0\n"},
                             {"video6", "Twin\n", "0\n"},  // equal names both stay
                         });
  const auto devices = platform::list_video_devices(root.path().string());
  ASSERT_TRUE(devices) << devices.error().chain();
  std::vector<unsigned> numbers;
  for (const auto& device : *devices) numbers.push_back(device.number);
  // video1 and video3 drop out by their index of 1, video4 by its blank name, and the v4l-subdev,
  // radio and vbi entries by their directory names.
  EXPECT_EQ(numbers, (std::vector<unsigned>{0, 2, 5, 6, 10}));
  EXPECT_EQ(desktop::list_camera_devices(root.path().string()),
            (std::vector<std::string>{"Integrated Camera", "USB Camera: HD Webcam", "Twin", "Twin", "Capture Ten"}));
}

TEST(CameraList, AnyFailureGivesNoCameras) {
  // Each case pairs a good video0 with a broken video1, so an empty result shows that one bad node
  // discards the whole list and not just itself.
  const std::vector<std::pair<const char*, std::vector<Node>>> cases = {
      {"name missing", {{"video0", "Good\n", "0\n"}, {"video1", std::nullopt, "0\n"}}},
      {"index missing", {{"video0", "Good\n", "0\n"}, {"video1", "Cam\n", std::nullopt}}},
      {"index not a number", {{"video0", "Good\n", "0\n"}, {"video1", "Cam\n", "zero\n"}}},
  };
  for (const auto& [what, nodes] : cases) {
    TempDir root;
    make_tree(root.path(), nodes);
    // The platform call reports the failure as an error; the desktop call turns the same failure
    // into an empty list.
    EXPECT_FALSE(platform::list_video_devices(root.path().string())) << what;
    EXPECT_TRUE(desktop::list_camera_devices(root.path().string()).empty()) << what;
  }
  TempDir empty_root;
  EXPECT_TRUE(desktop::list_camera_devices(empty_root.path().string()).empty());
  EXPECT_TRUE(desktop::list_camera_devices((empty_root.path() / "missing").string()).empty());
  // A class directory without nodes is a machine without cameras.
  make_tree(empty_root.path(), {});
  // Here the platform result has to be a success that holds no devices, unlike the error a broken
  // node gives.
  const auto none = platform::list_video_devices(empty_root.path().string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CameraApp, StartsTheFirstInstalledCandidate) {
  TempDir dir;
  // Only first and second are made executable below; plain stays an ordinary file that the search
  // has to pass over.
  const std::string plain = dir.write("plain", "not a program");
  const std::string first = dir.write("first", "#!/bin/sh\n");
  const std::string second = dir.write("second", "#!/bin/sh\n");
  ::chmod(first.c_str(), 0755);
  ::chmod(second.c_str(), 0755);
  fs::create_directory(dir.path() / "folder");
  const std::string folder = (dir.path() / "folder").string();

  // The relative path, the file without execute permission, the directory and the missing path are
  // passed over in turn. first then wins over second by its place in the list.
  EXPECT_EQ(platform::first_installed_program({"relative/cheese", plain, folder, "/nonexistent/x", first, second}),
            first);
  // A bare "first" is not looked up in a search path or in the scratch directory, so no candidate
  // is left.
  EXPECT_EQ(platform::first_installed_program({"first", plain}), std::nullopt);

  FakePlatform fakes;
  // second stands before first here, so the place in the list decides again. The command started
  // is the path alone, without arguments.
  EXPECT_TRUE(desktop::open_camera_app(fakes.process, {plain, second, first}));
  ASSERT_EQ(fakes.process.spawned.size(), 1U);
  EXPECT_EQ(fakes.process.spawned[0], (std::vector<std::string>{second}));

  // Nothing installed: nothing started.
  EXPECT_FALSE(desktop::open_camera_app(fakes.process, {plain, "/nonexistent/x"}));
  // The count is still the 1 from the earlier start, so the search without a result spawned
  // nothing.
  EXPECT_EQ(fakes.process.spawned.size(), 1U);
  // A start that fails is reported as such.
  fakes.process.spawn_result = Error("no such program");
  EXPECT_FALSE(desktop::open_camera_app(fakes.process, {first}));

  // The built-in candidates have to be absolute because the search passes over relative paths.
  // front() also needs every candidate to be non-empty.
  for (const std::string& candidate : desktop::camera_app_candidates()) {
    EXPECT_EQ(candidate.front(), '/') << candidate;
  }
}

}  // namespace
}  // namespace dax::test
