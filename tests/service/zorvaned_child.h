// zorvaned as a child process for the end-to-end tests: a configuration written into a scratch directory
// (the adapters, HTTP on a free loopback port, the history there, then the tables the test gives: sensors,
// alarms, [mqtt]), its log kept in a file there, stopped by PID.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace zorvane::testing {

class ZorvanedChild {
  public:
    // One [[adapter]] per port at `period` seconds; `tables`: TOML after the [[adapter]], [http] and
    // [history] tables.
    ZorvanedChild(const std::vector<std::string>& ports, const std::string& tables, int period = 1) {
        std::random_device seed;
        dir_ =
            (std::filesystem::temp_directory_path() / ("zorvaned-test-" + std::to_string(seed()))).string();
        std::filesystem::create_directories(dir_);
        httpPort_ = freeLoopbackPort();
        rewrite(ports, tables, period);
    }
    // The configuration written again in the same form (for a reload), HTTP on `httpPort` when given.
    void rewrite(const std::vector<std::string>& ports, const std::string& tables, int period = 1,
                 int httpPort = 0) {
        if (httpPort) httpPort_ = httpPort;
        std::ofstream out(configPath());
        for (const auto& port : ports)
            out << "[[adapter]]\nport = \"" << port << "\"\nperiod = " << period << "\n\n";
        out << "[http]\nlisten = \"127.0.0.1:" << httpPort_ << "\"\n\n"
            << "[history]\npath = \"" << historyPath() << "\"\n\n"
            << tables;
    }
    ZorvanedChild(const std::string& ptyPath, const std::string& tables)
        : ZorvanedChild(std::vector<std::string>{ptyPath}, tables) {}
    ~ZorvanedChild() {
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ZorvanedChild(const ZorvanedChild&) = delete;
    ZorvanedChild& operator=(const ZorvanedChild&) = delete;

    // Starts it with the configuration and `args` (--page-dir, ...); again after it ended, on the same files.
    // `prefix` runs it through another program (env VAR=... for a faked clock), which must exec it.
    bool start(const std::vector<std::string>& args = {}, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {ZORVANED_PROGRAM, "--config", configPath()});
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv, file("log"));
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
    void hangUp() { ::kill(child_->pid(), SIGHUP); }
    pid_t pid() const { return child_->pid(); }
    int stop() { return child_ ? child_->stop() : -1; }

    std::string configPath() const { return dir_ + "/zorvaned.toml"; }
    std::string historyPath() const { return dir_ + "/history.sqlite"; }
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
