// A folder of its own for one test's files, under the system's temporary folder, removed with its
// contents when the test ends. Portable, so the suites run under Wine as they do on Linux.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace zorvane::testing {

class ScratchDir {
  public:
    ScratchDir() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() / ("zorvane-test-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace zorvane::testing
