// zorvaned as a child process for the end-to-end tests: a configuration written into a scratch directory
// (the adapter, the sensors, HTTP on a free loopback port, the history there, and the [mqtt] table the
// test gives), its log kept in a file there, stopped by PID.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/broker_child.h"
#include "tests/support/child_process.h"

namespace zorvane::testing {

class ZorvanedChild {
  public:
    // `tables`: TOML after the [[adapter]] and [http]/[history] tables (sensors, [mqtt]).
    ZorvanedChild(const std::string& ptyPath, const std::string& tables) {
        std::random_device seed;
        dir_ =
            (std::filesystem::temp_directory_path() / ("zorvaned-test-" + std::to_string(seed()))).string();
        std::filesystem::create_directories(dir_);
        httpPort_ = freeLoopbackPort();
        std::ofstream(configPath()) << "[[adapter]]\nport = \"" << ptyPath << "\"\nperiod = 1\n\n"
                                    << "[http]\nlisten = \"127.0.0.1:" << httpPort_ << "\"\n\n"
                                    << "[history]\npath = \"" << dir_ << "/history.sqlite\"\n\n"
                                    << tables;
    }
    ~ZorvanedChild() {
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ZorvanedChild(const ZorvanedChild&) = delete;
    ZorvanedChild& operator=(const ZorvanedChild&) = delete;

    bool start() {
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{ZORVANED_PROGRAM, "--config", configPath()}, dir_ + "/log");
        return child_->running();
    }
    // `zorvaned --config FILE ARGS...` to its end.
    ChildProcess::Finished run(std::vector<std::string> args) const {
        args.insert(args.begin(), {ZORVANED_PROGRAM, "--config", configPath()});
        return ChildProcess::run(args);
    }
    // Waits up to `limit` for the process to end by itself (then kills it); its exit code.
    int waitExit(std::chrono::seconds limit = std::chrono::seconds(20)) { return child_->wait(limit); }
    void kill9() { ::kill(child_->pid(), SIGKILL); }
    int stop() { return child_ ? child_->stop() : -1; }

    std::string configPath() const { return dir_ + "/zorvaned.toml"; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    int httpPort() const { return httpPort_; }
    std::string log() const {
        std::ifstream file(dir_ + "/log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

  private:
    std::string dir_;
    int httpPort_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

// The [mqtt] table for a broker of the test.
inline std::string mqttTable(int port, const std::string& host, const std::string& extra = "") {
    std::ostringstream t;
    t << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << port << "\nbase_topic = \"zorvane/" << host
      << "\"\nclient_id = \"zorvaned-" << host << "\"\n"
      << extra;
    return t.str();
}

}  // namespace zorvane::testing
